// Picture files for the driver's tests, made in memory: PNGs through libpng (test support) with a
// bulky ancillary chunk that any re-encoding drops, and 24-bit BMPs from a tiny writer.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/png_builder.h"

namespace squashling::test {

inline constexpr uint32_t kPngSignatureBytes = 8;
inline constexpr uint32_t kChunkOverheadBytes = 12;  // length, type, CRC

// A picture with more than 256 colours, different for each seed.
inline PngRecipe colourfulPicture(uint32_t width, uint32_t height, uint32_t seed, bool withAlpha) {
  PngRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colourType = withAlpha ? 6 : 2;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      recipe.samples.push_back(static_cast<uint16_t>((x * 5 + seed * 40) & 0xFF));
      recipe.samples.push_back(static_cast<uint16_t>((y * 7 + seed) & 0xFF));
      recipe.samples.push_back(static_cast<uint16_t>((x * y + seed * 3) & 0xFF));
      if (withAlpha) recipe.samples.push_back(static_cast<uint16_t>((x + y) * 9 & 0xFF));
    }
  }
  return recipe;
}

// Inserts a tEXt chunk of `textBytes` bytes right after IHDR.
inline std::vector<uint8_t> withTextChunk(const std::vector<uint8_t>& png, size_t textBytes) {
  const size_t afterIhdr = kPngSignatureBytes + kChunkOverheadBytes + 13;
  std::vector<uint8_t> chunk;
  chunk.reserve(kChunkOverheadBytes + textBytes);  // also spares GCC 12 a false overflow warning
  const uint32_t length = static_cast<uint32_t>(textBytes);
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<uint8_t>(length >> shift));
  const std::string body = "Comment" + std::string(1, '\0') + std::string(textBytes - 8, 'z');
  chunk.insert(chunk.end(), {'t', 'E', 'X', 't'});
  chunk.insert(chunk.end(), body.begin(), body.end());
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(4 + textBytes)));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(crc >> shift));
  std::vector<uint8_t> out = png;
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(afterIhdr), chunk.begin(), chunk.end());
  return out;
}

// A PNG that any re-encoding makes smaller: its 16 KiB comment is never carried over.
inline std::vector<uint8_t> bloatedPng(uint32_t seed, bool withAlpha = false) {
  constexpr size_t kCommentBytes = 16384;
  return withTextChunk(buildPng(colourfulPicture(24, 16, seed, withAlpha)), kCommentBytes);
}

// The same file without its IEND chunk: only the tolerant PNG reading accepts it.
inline std::vector<uint8_t> withoutIend(std::vector<uint8_t> png) {
  if (png.size() >= kChunkOverheadBytes) png.erase(png.end() - kChunkOverheadBytes, png.end());
  return png;
}

// The BGR bytes of the test BMP picture.
inline std::vector<uint8_t> bmpPixel(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30), static_cast<uint8_t>(x * y)};
}

// A bottom-up 24-bit BMP of 7 x 5 pixels coloured by bmpPixel.
inline std::vector<uint8_t> sampleBmp() {
  BmpRecipe recipe;
  recipe.width = 7;
  recipe.height = 5;
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      const auto bgr = bmpPixel(x, y);
      recipe.pixels.push_back(uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0]);
    }
  }
  return buildBmp(recipe);
}

}  // namespace squashling::test
