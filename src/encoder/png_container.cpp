/*
 * Builds a whole PNG file in memory from an already decided layout and an already compressed image
 * data stream. write_png_container appends, in fixed order, the signature, IHDR, PLTE and tRNS
 * when present, pHYs when asked for, the IDAT chunks and IEND. Each chunk goes through
 * append_png_chunk, which frames it with its length and CRC. Bytes are appended to the caller's
 * vector, which is never cleared first.
 */
#include "encoder/png_container.h"

#include <zlib.h>

#include <algorithm>

#include "platform/byte_order.h"

namespace squashling {
namespace {

constexpr uint8_t kCompressionMethodDeflate = 0;
constexpr uint8_t kFilterMethodAdaptive = 0;
constexpr uint8_t kInterlaceNone = 0;
constexpr uint8_t kUnitMetre = 1;

void append_header(const PngLayout& layout, std::vector<uint8_t>& out) {
  std::vector<uint8_t> ihdr;
  appendBe32(ihdr, static_cast<uint32_t>(layout.width));
  appendBe32(ihdr, static_cast<uint32_t>(layout.height));
  // The last three IHDR bytes are always zero: deflate compression, adaptive filtering and no
  // interlacing.
  ihdr.insert(ihdr.end(), {layout.bit_depth, layout.colour_type, kCompressionMethodDeflate,
                           kFilterMethodAdaptive, kInterlaceNone});
  append_png_chunk(out, "IHDR", ihdr);
}

void append_palette_chunks(const PngLayout& layout, std::vector<uint8_t>& out) {
  if (layout.colour_type == kColourTypeIndexed) {
    std::vector<uint8_t> plte;
    for (const PaletteEntry& e : layout.palette) plte.insert(plte.end(), {e.red, e.green, e.blue});
    append_png_chunk(out, "PLTE", plte);
  }
  // tRNS is written whenever the layout holds transparency, whatever the colour type, so the
  // layout must only fill it where PNG allows it.
  if (!layout.transparency.empty()) append_png_chunk(out, "tRNS", layout.transparency);
}

void append_resolution(const PngLayout& layout, std::vector<uint8_t>& out) {
  if (!layout.write_resolution) return;
  std::vector<uint8_t> phys;
  appendBe32(phys, layout.resolution_x);
  appendBe32(phys, layout.resolution_y);
  phys.push_back(kUnitMetre);
  append_png_chunk(out, "pHYs", phys);
}

void append_image_data(const CompressedImageData& image_data, std::vector<uint8_t>& out) {
  const std::span<const uint8_t> stream(image_data.stream);
  // A zero chunk size would never advance `offset`; it becomes 1. A 10-byte stream with 4-byte
  // chunks gives IDATs of 4, 4 and 2.
  const size_t chunk = std::max<size_t>(image_data.idat_chunk_bytes, 1);
  size_t offset = 0;
  // do-while, so an empty stream still yields one empty IDAT.
  do {
    const size_t length = std::min(chunk, stream.size() - offset);
    append_png_chunk(out, "IDAT", stream.subspan(offset, length));
    offset += length;
  } while (offset < stream.size());
}

}  // namespace

void append_png_chunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> data) {
  appendBe32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so it starts at this offset.
  const size_t type_offset = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib's crc32 takes a 32-bit length; chunks never exceed 2^31 - 1 bytes.
  crc = crc32(crc, out.data() + type_offset, static_cast<uInt>(4 + data.size()));
  appendBe32(out, static_cast<uint32_t>(crc));
}

void write_png_container(const PngLayout& layout, const CompressedImageData& image_data,
                         std::vector<uint8_t>& out) {
  out.insert(out.end(), std::begin(kPngSignature), std::end(kPngSignature));
  append_header(layout, out);
  append_palette_chunks(layout, out);
  append_resolution(layout, out);
  append_image_data(image_data, out);
  append_png_chunk(out, "IEND", {});
}

}  // namespace squashling
