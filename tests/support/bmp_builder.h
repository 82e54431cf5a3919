// Writes small uncompressed BMP files in memory, so the reader's tests can describe every depth,
// row order and header version in a line instead of checking files in. Header fields are written
// as given, valid or not, so a test can also make the files the reader must refuse.
#pragma once

#include <cstdint>
#include <vector>

namespace squashling::test {

struct BmpRecipe {
  int32_t width = 1;
  int32_t height = 1;  // negative: rows stored top-down
  uint16_t bitsPerPixel = 24;
  uint32_t compression = 0;
  uint32_t infoHeaderSize = 40;  // 108 and 124 for the later versions; fields past 40 are zero
  // Entries as 0xRRGGBB, written as blue, green, red and a zero byte right after the header.
  std::vector<uint32_t> palette;
  // One value per pixel, top row first: a palette index at 1 to 8 bits (packed from the most
  // significant bit), a 16-bit word at 16, 0xAARRGGBB at 24 and 32 bits (AA goes into the fourth
  // byte of a 32-bit pixel, which readers must ignore). Missing values are written as 0.
  std::vector<uint32_t> pixels;
};

// The whole file: file header, information header, palette, then the rows padded to 4 bytes.
std::vector<uint8_t> buildBmp(const BmpRecipe& recipe);

// Offset of the pixel rows in a file made by buildBmp.
uint32_t bmpPixelOffset(const BmpRecipe& recipe);

}  // namespace squashling::test
