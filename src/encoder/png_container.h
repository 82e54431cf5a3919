// Our own PNG container writer: signature, IHDR, PLTE, tRNS, pHYs, IDAT, IEND and nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoder/png_layout.h"
#include "imagedata/image_compression.h"

namespace squashling {

inline constexpr uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Appends one chunk (big-endian length, type, data, CRC-32 over type and data) to `out`.
void append_png_chunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> data);

// Appends the complete PNG of `layout` with its compressed image data to `out`: the stream is
// split into IDAT chunks of image_data.idat_chunk_bytes (the last one shorter).
void write_png_container(const PngLayout& layout, const CompressedImageData& image_data,
                         std::vector<uint8_t>& out);

}  // namespace squashling
