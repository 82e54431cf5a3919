/*
 * Encodes a PNG in memory from a recipe of unpacked samples, using libpng with callbacks that
 * append to a byte vector and turn library errors into exceptions. buildPng checks the sample
 * count, sets the header, palette, transparency and pHYs chunks, packs each row to the bit depth,
 * and writes the image.
 */
#include "support/png_builder.h"

#include <png.h>

#include <stdexcept>

namespace squashling::test {
namespace {

// libpng write callback; the io pointer is the output vector given to png_set_write_fn.
void appendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void noFlush(png_structp) {}
// libpng error handlers must not return; throwing leaves the library and lands in buildPng's
// catch.
[[noreturn]] void throwOnError(png_structp, png_const_charp message) {
  throw std::runtime_error(message);
}
void ignoreWarning(png_structp, png_const_charp) {}

// Packs one row of unpacked samples into the file's byte layout.
std::vector<uint8_t> packRow(const PngRecipe& recipe, size_t y) {
  const size_t perRow = recipe.width * static_cast<size_t>(channelsOf(recipe.colourType));
  const uint16_t* row = recipe.samples.data() + y * perRow;
  std::vector<uint8_t> out;
  // Sixteen-bit samples are stored big-endian, high byte first.
  if (recipe.bitDepth == 16) {
    for (size_t i = 0; i < perRow; ++i) {
      out.push_back(static_cast<uint8_t>(row[i] >> 8));
      out.push_back(static_cast<uint8_t>(row[i] & 0xFF));
    }
  } else if (recipe.bitDepth == 8) {
    for (size_t i = 0; i < perRow; ++i) out.push_back(static_cast<uint8_t>(row[i]));
  } else {
    // Sub-byte depths pack from the high bits, e.g. depth 2 gives four per byte and sample 5 goes
    // to byte 1 at shift 4.
    const int perByte = 8 / recipe.bitDepth;
    out.assign((perRow + perByte - 1) / perByte, 0);
    for (size_t i = 0; i < perRow; ++i) {
      const int shift = 8 - recipe.bitDepth * (static_cast<int>(i % perByte) + 1);
      out[i / perByte] |= static_cast<uint8_t>(row[i] << shift);
    }
  }
  return out;
}

}  // namespace

// Samples per pixel for each PNG colour type; any other type throws.
int channelsOf(int colourType) {
  switch (colourType) {
    case 0:
    case 3:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    case 6:
      return 4;
  }
  throw std::invalid_argument("bad colour type");
}

std::vector<uint8_t> buildPng(const PngRecipe& recipe) {
  const size_t expected =
      static_cast<size_t>(recipe.width) * recipe.height * channelsOf(recipe.colourType);
  // Samples must cover every pixel and channel, or packRow would read past the vector.
  if (recipe.samples.size() != expected)
    throw std::invalid_argument("test PNG: wrong sample count");
  std::vector<uint8_t> out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, throwOnError, ignoreWarning);
  png_infop info = png_create_info_struct(png);
  try {
    png_set_write_fn(png, &out, appendToVector, noFlush);
    png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bitDepth, recipe.colourType,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    // Palette is flat RGB triples; a trailing incomplete triple is dropped.
    for (size_t i = 0; i + 2 < recipe.palette.size(); i += 3) {
      plte.push_back({recipe.palette[i], recipe.palette[i + 1], recipe.palette[i + 2]});
    }
    if (recipe.colourType == 3) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    png_color_16 trans{};
    // Grey and red both take element 0, so one array serves grey and RGB images.
    trans.gray = recipe.transparentColour[0];
    trans.red = recipe.transparentColour[0];
    trans.green = recipe.transparentColour[1];
    trans.blue = recipe.transparentColour[2];
    // Palette alpha wins over a single transparent colour for palette images.
    if (recipe.colourType == 3 && !recipe.paletteAlpha.empty()) {
      png_set_tRNS(png, info, recipe.paletteAlpha.data(),
                   static_cast<int>(recipe.paletteAlpha.size()), nullptr);
    } else if (recipe.hasTransparentColour) {
      png_set_tRNS(png, info, nullptr, 0, &trans);
    }
    if (recipe.hasPhys) png_set_pHYs(png, info, recipe.physX, recipe.physY, recipe.physUnit);
    png_write_info(png, info);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_bytep> rowPointers;
    for (size_t y = 0; y < recipe.height; ++y) rows.push_back(packRow(recipe, y));
    // The pointers refer into rows, which must stay alive until png_write_image returns.
    for (auto& r : rows) rowPointers.push_back(r.data());
    // Lets png_write_image produce the Adam7 passes from the full rows.
    if (recipe.interlaced) png_set_interlace_handling(png);
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
  } catch (...) {
    // Frees libpng state before the exception leaves.
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace squashling::test
