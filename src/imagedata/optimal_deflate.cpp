// The whole-image optimal-parsing back-end: libdeflate at its strongest level.
#include <libdeflate.h>

#include <memory>
#include <new>

#include "imagedata/compression_backends.h"

namespace squashling {
namespace {

// libdeflate's highest level: near-optimal parsing with the most passes.
constexpr int kOptimalLevel = 12;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

bool compress_optimal_deflate(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  out.clear();
  const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kOptimalLevel));
  if (!compressor) throw std::bad_alloc();
  // The bound covers the worst case (stored blocks), so a failure here means a fault in the
  // library rather than data that did not fit.
  out.resize(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  const size_t written =
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (written == 0) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

}  // namespace squashling
