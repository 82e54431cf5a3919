#include "imagedata/image_compression.h"

#include <zlib.h>

namespace squashling {

// Placeholder: one zlib call at level 9.
int zopfli_iterations(int zopfli_level) { return 10 * (zopfli_level - 1) * (zopfli_level - 1) + 15; }

CompressionStatus compress_image_data(std::span<const uint8_t> filtered, size_t, size_t,
                                      const CompressionSettings&, CompressedImageData& out) {
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  out.stream.resize(size);
  if (compress2(out.stream.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), 9) != Z_OK) {
    out.stream.clear();
    return CompressionStatus::kBackEndFailed;
  }
  out.stream.resize(size);
  out.idat_chunk_bytes = out.stream.size();
  return CompressionStatus::kOk;
}

bool known_raw_size(size_t row_bytes, size_t height, uint64_t& raw_size) {
  raw_size = static_cast<uint64_t>(row_bytes + 1) * height;
  return row_bytes < 32768 && height < 32768;
}

void rewrite_zlib_window(std::span<uint8_t>, uint64_t) {}


}  // namespace squashling
