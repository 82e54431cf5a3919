// The streaming back-end: zlib over the filtered rows, as a PNG writer feeds its IDAT stream.
//
// The rows go in with Z_NO_FLUSH and the stream ends with Z_FINISH. zlib's output does not
// depend on how the input is cut while no flush is requested, so the whole image goes in at once
// (in pieces only where avail_in, an unsigned int, is too small); the tests check this against
// row-by-row feeding into an 8192-byte output buffer.
//
// zlib_too_far never reaches zlib and cannot change its output: zlib level 9 turns a found match
// into a literal only when it is 5 bytes or shorter and either the strategy is Z_FILTERED or the
// match is exactly 3 bytes long and more than 4096 bytes back. With Z_FILTERED every match of 5
// bytes or less is dropped anyway, and Z_RLE only looks for matches 1 byte back, so no distance
// limit could make a difference with the two strategies we stream with.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "imagedata/compression_backends.h"
#include "imagedata/zstream.h"

namespace squashling {
namespace {

constexpr int kZlibLevel = 9;
constexpr int kDefaultWindowBits = 15;
// zlib keeps this much lookahead (MIN_LOOKAHEAD) beyond the data it has matched so far.
constexpr uint64_t kZlibLookahead = 262;

// Runs deflate with `flush` until all input is taken (Z_NO_FLUSH) or the stream has ended
// (Z_FINISH), growing `out` whenever zlib fills it. Returns zlib's last result.
int pump(z_stream& z, int flush, std::vector<uint8_t>& out) {
  for (;;) {
    if (z.avail_out == 0) {
      const size_t used = z.total_out;
      if (used == out.size()) out.resize(out.size() + out.size() / 2 + 65536);
      z.next_out = out.data() + used;
      z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, UINT_MAX));
    }
    const int ret = deflate(&z, flush);
    if (ret == Z_STREAM_END) return ret;
    if (ret != Z_OK && ret != Z_BUF_ERROR) return ret;
    if (flush == Z_NO_FLUSH && z.avail_in == 0) return Z_OK;
    if (ret == Z_BUF_ERROR && z.avail_out != 0) return ret;  // no progress possible
  }
}

bool deflate_all(z_stream& z, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  out.resize(deflateBound(&z, data.size()));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));
  size_t fed = 0;
  while (fed < data.size()) {
    const size_t piece = std::min<size_t>(data.size() - fed, UINT_MAX);
    z.next_in = const_cast<Bytef*>(data.data() + fed);
    z.avail_in = static_cast<uInt>(piece);
    if (pump(z, Z_NO_FLUSH, out) != Z_OK) return false;
    fed += piece;
  }
  if (pump(z, Z_FINISH, out) != Z_STREAM_END) return false;
  out.resize(z.total_out);
  return true;
}

}  // namespace

int stream_window_bits(bool raw_size_known, uint64_t raw_size) {
  int bits = kDefaultWindowBits;
  if (raw_size_known && raw_size <= kSmallImageBytes) {
    while (raw_size + kZlibLookahead <= (uint64_t{1} << (bits - 1))) --bits;
  }
  return bits;
}

bool compress_zlib_stream(std::span<const uint8_t> data, int window_bits,
                          const CompressionSettings& settings, std::vector<uint8_t>& out) {
  out.clear();
  DeflateStream stream;
  z_stream& z = stream.get();
  const int init = stream.started(deflateInit2(&z, kZlibLevel, Z_DEFLATED, window_bits,
                                               settings.zlib_mem_level, settings.zlib_strategy));
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) return false;
  if (settings.zlib_tuning_set &&
      deflateTune(&z, settings.zlib_good_length, settings.zlib_max_lazy, settings.zlib_nice_length,
                  settings.zlib_max_chain) != Z_OK)
    return false;
  if (!deflate_all(z, data, out)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace squashling
