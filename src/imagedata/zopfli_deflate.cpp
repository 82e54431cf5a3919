// Zopfli's zlib container with the master blocks compressed in parallel.
//
// Zopfli cuts its input into master blocks of ZOPFLI_MASTER_BLOCK_SIZE bytes and compresses them
// one after another into one bit stream; each block still sees the data before it as its
// window. Nothing Zopfli decides inside a block depends on where in the bit stream the block
// starts, so the blocks can be compressed side by side, each into its own bit stream from bit 0,
// and joined afterwards by shifting. The only bits that depend on the start position are the
// zero bits padding a stored block's header to a byte boundary; the joiner finds stored blocks
// and pads them anew. If a part ever fails to decode as Deflate, it is compressed again at its
// true bit position instead, which is slower but gives the same bytes. Inside each part the
// split blocks are parsed side by side as well (zopfli_blocks.h), so that an image smaller than
// one master block still uses every core.
#include <zlib.h>
#include <zopfli/util.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <cstddef>

#include "imagedata/deflate_bits.h"
#include "imagedata/image_compression.h"
#include "imagedata/zopfli_blocks.h"
#include "imagedata/zopfli_parts.h"
#include "platform/byte_order.h"

namespace squashling {
namespace {

constexpr size_t kMasterBlockBytes = ZOPFLI_MASTER_BLOCK_SIZE;
static_assert(kMasterBlockBytes == 1000000, "Zopfli's master block size changed");
// Zopfli's zlib header: method 8, 32 KiB window, maximum-compression level flag.
constexpr uint8_t kZlibHeader[] = {0x78, 0xDA};
constexpr size_t kDeflateWindowBytes = 32768;
constexpr unsigned kBitsPerByte = 8;
constexpr uint64_t kBlockHeaderBits = 3;  // BFINAL and BTYPE
// Zopfli's own default limit on the blocks one part is split into.
constexpr int kMaxBlocksPerPart = 15;

// Where the parts of the input lie: part k covers [k * size, min((k + 1) * size, total)).
struct PartLayout {
  size_t total;
  size_t size;
  size_t count() const { return total == 0 ? 1 : (total - 1) / size + 1; }
  size_t begin(size_t k) const { return k * size; }
  size_t end(size_t k) const { return std::min(total, (k + 1) * size); }
  bool final(size_t k) const { return k + 1 == count(); }
};

// Compresses every part into its own bit stream, on up to `threads` threads. The parts go in
// waves of as many parts as there are threads, which bounds the memory to that many parts'
// parses; inside a wave the split blocks of all its parts share the threads.
void compress_parts(const ZopfliOptions& options, std::span<const uint8_t> data,
                    const PartLayout& layout, int threads, std::vector<DeflateBitWriter>& parts) {
  const size_t wave = static_cast<size_t>(std::max(threads, 1));
  for (size_t first = 0; first < parts.size(); first += wave) {
    const size_t count = std::min(wave, parts.size() - first);
    std::vector<ZopfliPart> work;
    for (size_t k = first; k < first + count; ++k) {
      work.emplace_back(options, data, layout.begin(k), layout.end(k), layout.final(k));
    }
    compress_zopfli_parts(work, threads, std::span(parts).subspan(first, count));
  }
}

// Appends one part, compressed from bit 0, at the joiner's current bit position.
bool join_part(BitJoiner& joiner, const DeflateBitWriter& part, std::span<const uint8_t> window) {
  const std::span<const uint8_t> bits = part.bytes();
  const uint64_t count = part.bit_count();
  if (joiner.bit_offset() == 0) {
    joiner.append_bits(bits, 0, count);  // same alignment as compressed: nothing to re-pad
    return true;
  }
  std::vector<uint64_t> stored;
  if (!find_stored_blocks(bits, count, window, stored)) return false;
  uint64_t from = 0;
  for (const uint64_t header : stored) {
    const uint64_t header_end = header + kBlockHeaderBits;
    joiner.append_bits(bits, from, header_end);
    joiner.align_to_byte();
    from = (header_end + kBitsPerByte - 1) / kBitsPerByte * kBitsPerByte;
  }
  joiner.append_bits(bits, from, count);
  return true;
}

// The fallback: compresses part k again, starting at the joiner's true bit position.
void recompress_part(const ZopfliOptions& options, std::span<const uint8_t> data,
                     const PartLayout& layout, size_t k, int threads, BitJoiner& joiner) {
  DeflateBitWriter part;
  part.start_at(joiner.partial_byte(), joiner.bit_offset());
  zopfli_deflate_part(options, data, layout.begin(k), layout.end(k), layout.final(k), threads,
                      part);
  joiner.append_continuation(part.bytes(), part.end_bit());
}

uint32_t adler32_of(std::span<const uint8_t> data) {
  return static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), data.data(), data.size()));
}

}  // namespace

ZopfliOptions zopfli_options(int iterations) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.verbose = 0;
  options.verbose_more = 0;
  options.numiterations = iterations;
  options.blocksplitting = 1;
  options.blocksplittinglast = 0;
  options.blocksplittingmax = kMaxBlocksPerPart;
  return options;
}

void append_zopfli_deflate(std::span<const uint8_t> data, size_t part_bytes,
                           const ZopfliOptions& options, int threads, std::vector<uint8_t>& out) {
  const PartLayout layout{data.size(), std::max<size_t>(part_bytes, 1)};
  std::vector<DeflateBitWriter> parts(layout.count());
  compress_parts(options, data, layout, std::max(threads, 1), parts);

  BitJoiner joiner(out);
  for (size_t k = 0; k < parts.size(); ++k) {
    const size_t begin = layout.begin(k);
    const size_t window_begin = begin > kDeflateWindowBytes ? begin - kDeflateWindowBytes : 0;
    const auto window = data.subspan(window_begin, begin - window_begin);
    if (!join_part(joiner, parts[k], window)) {
      recompress_part(options, data, layout, k, threads, joiner);
    }
    parts[k].release();  // the joined copy is all we need from here on
  }
}

std::vector<uint8_t> zopfli_zlib_compress(std::span<const uint8_t> data, int iterations,
                                          int threads) {
  std::vector<uint8_t> out(std::begin(kZlibHeader), std::end(kZlibHeader));
  append_zopfli_deflate(data, kMasterBlockBytes, zopfli_options(iterations), threads, out);
  appendBe32(out, adler32_of(data));
  return out;
}

}  // namespace squashling
