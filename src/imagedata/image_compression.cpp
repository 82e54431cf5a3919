// Chooses the back-end for one image's filtered rows and finishes its zlib stream.
#include "imagedata/image_compression.h"

#include <omp.h>

#include <limits>
#include <stdexcept>
#include <utility>

#include "imagedata/compression_backends.h"

namespace squashling {
namespace {

// Row bytes or a height from this value up make the raw size count as unknown.
constexpr size_t kUnknownSizeDimension = 32768;
// The largest chunk length a PNG file can state.
constexpr size_t kMaxChunkBytes = 0x7FFFFFFF;

// A zlib header's CMF byte holds the method in its low 4 bits and the window's log2 minus 8 in its
// high 4 bits, so field 7 means 32 KiB.
constexpr uint8_t kDeflateMethod = 8;
constexpr uint8_t kMethodMask = 0x0F;
constexpr unsigned kLargestWindowField = 7;  // 32 KiB window
constexpr uint8_t kLevelAndDictBits = 0xE0;  // FLG bits kept by the rewrite
// (CMF * 256 + FLG) must be a multiple of 31; the 5 FCHECK bits of FLG are chosen to make it one.
constexpr unsigned kHeaderCheckDivisor = 31;

// Whether `filtered` is exactly height rows of row_bytes + 1 bytes.
bool holds_image(std::span<const uint8_t> filtered, size_t row_bytes, size_t height) {
  if (height == 0) return filtered.empty();
  // The first test keeps row_bytes + 1 from wrapping to 0.
  return row_bytes < std::numeric_limits<size_t>::max() && filtered.size() % height == 0 &&
         filtered.size() / height == row_bytes + 1;
}

bool whole_image_stream(std::span<const uint8_t> filtered, const CompressionSettings& settings,
                        std::vector<uint8_t>& stream) {
  if (settings.zopfli_level < 1) return compress_optimal_deflate(filtered, stream);
  stream =
      zopfli_zlib_compress(filtered, zopfli_iterations(settings.zopfli_level), omp_get_num_procs());
  return true;
}

}  // namespace

// Level 1 gives 15 iterations, level 3 gives 10 * 4 + 15 = 55; the 64-bit arithmetic and the clamp
// keep huge levels from overflowing int.
int zopfli_iterations(int zopfli_level) {
  const int64_t n = static_cast<int64_t>(zopfli_level) - 1;
  const int64_t iterations = 10 * n * n + 15;
  return iterations > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                      : static_cast<int>(iterations);
}

bool known_raw_size(size_t row_bytes, size_t height, uint64_t& raw_size) {
  if (row_bytes >= kUnknownSizeDimension || height >= kUnknownSizeDimension) return false;
  // Both factors are below 32768 here, so the product cannot overflow.
  raw_size = static_cast<uint64_t>(row_bytes + 1) * height;
  return true;
}

void rewrite_zlib_window(std::span<uint8_t> stream, uint64_t raw_size) {
  if (stream.size() < 2 || raw_size > kSmallImageBytes) return;
  const uint8_t cmf = stream[0];
  unsigned window = cmf >> 4;
  if ((cmf & kMethodMask) != kDeflateMethod || window > kLargestWindowField) return;
  // half_window is half of the current window, since field w means 2^(w + 8) bytes. Each pass
  // halves both together and stops when raw_size no longer fits in the half. For raw_size 1000
  // from field 7, the loop goes down to field 3, where 1000 <= 1024, then to field 2 and stops: a
  // 1024-byte window.
  uint64_t half_window = uint64_t{1} << (window + 7);
  if (raw_size > half_window) return;
  do {
    half_window >>= 1;
    --window;
  } while (window > 0 && raw_size <= half_window);
  const unsigned new_cmf = window * 16 + kDeflateMethod;
  unsigned flg = stream[1] & kLevelAndDictBits;
  // For new_cmf 0x28 and FLG 0xDA, flg starts as 0xC0. Then 10432 % 31 = 16, so 15 is added,
  // giving 0xCF. A remainder of 0 adds 31, which still fits in FCHECK.
  flg += kHeaderCheckDivisor - (new_cmf * 256 + flg) % kHeaderCheckDivisor;
  stream[0] = static_cast<uint8_t>(new_cmf);
  stream[1] = static_cast<uint8_t>(flg);
}

CompressionStatus compress_image_data(std::span<const uint8_t> filtered, size_t row_bytes,
                                      size_t height, const CompressionSettings& settings,
                                      CompressedImageData& out) {
  // Reset first, so every early return leaves `out` empty.
  out = CompressedImageData();
  if (!holds_image(filtered, row_bytes, height))
    throw std::invalid_argument("compress_image_data: buffer does not match the image size");
  uint64_t raw_size = 0;
  const bool size_known = known_raw_size(row_bytes, height, raw_size);

  std::vector<uint8_t> stream;
  size_t chunk_bytes = kStreamChunkBytes;
  if (settings.zlib_strategy == kStrategyWholeImage) {
    if (!whole_image_stream(filtered, settings, stream)) return CompressionStatus::kBackEndFailed;
    if (stream.size() > kMaxChunkBytes) return CompressionStatus::kTooLong;
    // Whole-image mode writes the stream as one IDAT chunk, so its length must fit a chunk length.
    chunk_bytes = stream.size();
  } else if (!compress_zlib_stream(filtered, stream_window_bits(size_known, raw_size), settings,
                                   stream)) {
    return CompressionStatus::kBackEndFailed;
  }
  if (size_known) rewrite_zlib_window(stream, raw_size);
  out.stream = std::move(stream);
  out.idat_chunk_bytes = chunk_bytes;
  return CompressionStatus::kOk;
}

}  // namespace squashling
