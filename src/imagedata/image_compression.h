// Turns the filtered rows of one image into the zlib stream (RFC 1950) that the IDAT chunks
// carry, with one of three back-ends in two modes:
//   streaming   zlib level 9 with the filtered or run-length strategy, IDAT chunks of 8192 bytes;
//   whole-image libdeflate's optimal parser (level 12) or Zopfli over the whole filtered image,
//               written as one IDAT chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace squashling {

// zlib_strategy values: 0 switches to whole-image mode, the others are zlib's strategies.
inline constexpr int kStrategyWholeImage = 0;
inline constexpr int kStrategyFiltered = 1;  // Z_FILTERED
inline constexpr int kStrategyRle = 3;       // Z_RLE

// Size of every streamed IDAT chunk but the last.
inline constexpr size_t kStreamChunkBytes = 8192;

// Settings of one compression, named after the fields of libpng's write structure that they
// mirror.
struct CompressionSettings {
  int zlib_strategy = kStrategyFiltered;
  int zlib_mem_level = 9;     // 1 to 9
  int zlib_too_far = 4096;    // carried for the trial search; cannot change zlib's output
  bool zlib_tuning_set = false;  // call deflateTune with the four values below
  int zlib_good_length = 0;
  int zlib_max_lazy = 0;
  int zlib_nice_length = 0;
  int zlib_max_chain = 0;
  int zopfli_level = 0;  // whole-image: below 1 libdeflate level 12, n >= 1 Zopfli
};

// Zopfli iterations for a zopfli_level n >= 1: 10 * (n - 1)^2 + 15.
int zopfli_iterations(int zopfli_level);

struct CompressedImageData {
  std::vector<uint8_t> stream;  // the complete zlib stream, small-image header rewrite applied
  size_t idat_chunk_bytes = 0;  // kStreamChunkBytes when streamed, else stream.size()
};

enum class CompressionStatus {
  kOk,
  kBackEndFailed,  // the back-end could not complete the stream ("Compression error")
  kTooLong,        // the stream exceeds 2^31 - 1 bytes ("length exceeds PNG maxima")
};

// Compresses `filtered` (height rows of row_bytes + 1 bytes each, type byte first). On any
// status but kOk, `out` holds nothing: an incomplete stream never leaves this function.
// Throws std::bad_alloc when memory runs out, std::invalid_argument when `filtered` is not
// exactly that many bytes.
CompressionStatus compress_image_data(std::span<const uint8_t> filtered, size_t row_bytes,
                                      size_t height, const CompressionSettings& settings,
                                      CompressedImageData& out);

// The raw size the small-image rules see: (row_bytes + 1) * height, or nullopt-like "unknown"
// (returns false) when row_bytes or height is 32768 or more.
bool known_raw_size(size_t row_bytes, size_t height, uint64_t& raw_size);

// Rewrites the window field of a zlib header (first two bytes of `stream`) to the smallest
// window that still covers `raw_size` bytes, keeping the level bits and a valid check value.
// Only for raw_size <= 16384 and a header with method 8 and window field <= 7.
// Example: raw_size 1000 turns 0x78 0xDA into 0x28 0xCF; raw_size 2 turns it into 0x08 0xD7.
void rewrite_zlib_window(std::span<uint8_t> stream, uint64_t raw_size);

// Zopfli's zlib container, with the 1,000,000-byte master blocks compressed on up to `threads`
// threads and their bit streams joined; the bytes are identical to ZopfliZlibCompress with the
// same options.
std::vector<uint8_t> zopfli_zlib_compress(std::span<const uint8_t> data, int iterations, int threads);

}  // namespace squashling
