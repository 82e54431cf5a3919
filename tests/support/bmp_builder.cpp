#include "support/bmp_builder.h"

#include <cstdlib>

#include "platform/byte_order.h"

namespace squashling::test {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kPaletteEntryBytes = 4;
constexpr uint16_t kPlanes = 1;
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dpi, ignored by readers

uint32_t pixelAt(const BmpRecipe& recipe, size_t index) {
  return index < recipe.pixels.size() ? recipe.pixels[index] : 0;
}

// One stored row: pixels packed from the most significant bit, then zero bytes up to a multiple
// of four.
std::vector<uint8_t> storedRow(const BmpRecipe& recipe, int32_t imageRow) {
  std::vector<uint8_t> row;
  const size_t first = static_cast<size_t>(imageRow) * static_cast<size_t>(recipe.width);
  if (recipe.bitsPerPixel >= 24) {
    for (int32_t x = 0; x < recipe.width; ++x) {
      const uint32_t argb = pixelAt(recipe, first + static_cast<size_t>(x));
      row.push_back(static_cast<uint8_t>(argb));        // blue
      row.push_back(static_cast<uint8_t>(argb >> 8));   // green
      row.push_back(static_cast<uint8_t>(argb >> 16));  // red
      if (recipe.bitsPerPixel == 32) row.push_back(static_cast<uint8_t>(argb >> 24));
    }
  } else if (recipe.bitsPerPixel == 16) {
    // Not a depth readers take; written only so that they can be shown to refuse it.
    for (int32_t x = 0; x < recipe.width; ++x) {
      appendLe16(row, static_cast<uint16_t>(pixelAt(recipe, first + static_cast<size_t>(x))));
    }
  } else {
    unsigned accumulator = 0;
    int filled = 0;
    for (int32_t x = 0; x < recipe.width; ++x) {
      accumulator =
          (accumulator << recipe.bitsPerPixel) | pixelAt(recipe, first + static_cast<size_t>(x));
      filled += recipe.bitsPerPixel;
      if (filled == 8) {
        row.push_back(static_cast<uint8_t>(accumulator));
        accumulator = 0;
        filled = 0;
      }
    }
    if (filled > 0) row.push_back(static_cast<uint8_t>(accumulator << (8 - filled)));
  }
  while (row.size() % 4 != 0) row.push_back(0);
  return row;
}

}  // namespace

uint32_t bmpPixelOffset(const BmpRecipe& recipe) {
  return kFileHeaderSize + recipe.infoHeaderSize +
         static_cast<uint32_t>(recipe.palette.size()) * kPaletteEntryBytes;
}

std::vector<uint8_t> buildBmp(const BmpRecipe& recipe) {
  const int32_t rows = std::abs(recipe.height);
  std::vector<uint8_t> pixelBlock;
  for (int32_t stored = 0; stored < rows; ++stored) {
    const int32_t imageRow = recipe.height < 0 ? stored : rows - 1 - stored;
    const std::vector<uint8_t> row = storedRow(recipe, imageRow);
    pixelBlock.insert(pixelBlock.end(), row.begin(), row.end());
  }

  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  appendLe32(out, bmpPixelOffset(recipe) + static_cast<uint32_t>(pixelBlock.size()));
  appendLe32(out, 0);  // two reserved words
  appendLe32(out, bmpPixelOffset(recipe));

  appendLe32(out, recipe.infoHeaderSize);
  appendLe32(out, static_cast<uint32_t>(recipe.width));
  appendLe32(out, static_cast<uint32_t>(recipe.height));
  appendLe16(out, kPlanes);
  appendLe16(out, recipe.bitsPerPixel);
  appendLe32(out, recipe.compression);
  appendLe32(out, static_cast<uint32_t>(pixelBlock.size()));
  appendLe32(out, kPixelsPerMetre);
  appendLe32(out, kPixelsPerMetre);
  appendLe32(out, static_cast<uint32_t>(recipe.palette.size()));  // colours used
  appendLe32(out, 0);                                             // important colours: all
  // A longer header version is padded with zeros; a size below 40 (a header the reader must
  // refuse) still gets all 40 bytes, so the file is long enough to reach that check.
  if (out.size() < kFileHeaderSize + recipe.infoHeaderSize) {
    out.resize(kFileHeaderSize + recipe.infoHeaderSize, 0);
  }

  for (uint32_t rgb : recipe.palette)
    appendLe32(out, rgb);  // little-endian 0x00RRGGBB is B, G, R, 0
  out.insert(out.end(), pixelBlock.begin(), pixelBlock.end());
  return out;
}

}  // namespace squashling::test
