// The output format decision: which PNG image type represents a PlanarImage without loss, and
// the raw rows, palette, transparency and resolution that go into the file.
//
// Indexed colour (a palette of at most 256 entries packed to 1, 2, 4 or 8 bits per pixel) is
// preferred whenever it is allowed and the pixels fit; otherwise 8-bit truecolour, with alpha
// when any alpha sample is not opaque. A 16-bit request writes 16-bit grey or truecolour (with
// alpha when the image has an alpha plane).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/planar_image.h"

namespace squashling {

// PNG colour types.
inline constexpr uint8_t kColourTypeGrey = 0;
inline constexpr uint8_t kColourTypeTruecolour = 2;
inline constexpr uint8_t kColourTypeIndexed = 3;
inline constexpr uint8_t kColourTypeGreyAlpha = 4;
inline constexpr uint8_t kColourTypeTruecolourAlpha = 6;

inline constexpr size_t kMaxPaletteEntries = 256;

struct PaletteEntry {
  uint8_t red = 0, green = 0, blue = 0;
};

struct PngLayout {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t bit_depth = 8;
  uint8_t colour_type = kColourTypeTruecolour;
  // Raw rows in their stored PNG form, back to back: sub-byte indices already packed (leftmost
  // pixel in the most significant bits, unused low bits of the last byte zero), 16-bit samples
  // most significant byte first.
  std::vector<uint8_t> row_buffer;
  size_t row_bytes = 0;
  size_t bytes_per_pixel = 1;  // what the filters use: ceil(bits per pixel / 8)
  std::vector<PaletteEntry> palette;  // PLTE, only for indexed colour
  std::vector<uint8_t> transparency;  // tRNS alpha of palette entries 0, 1, ...; empty: none
  bool write_resolution = false;      // pHYs with the image's resolutions, unit metre
  uint32_t resolution_x = 0;
  uint32_t resolution_y = 0;
};

// Decides the layout of one write. May recolour fully transparent pixels of the image through
// apply_transparent_fill (only when the palette is allowed and alpha is two-level). Throws
// std::bad_alloc when memory runs out.
PngLayout decide_png_layout(PlanarImage& image, bool sixteen_bit, bool allow_palette,
                            bool sort_palette);

// When every alpha sample is exactly 0 or 255 and at least one is 0, gives every fully
// transparent pixel the fill colour: the colour of the first pixel that is not fully
// transparent (white when there is none). Invisible, and it lets those pixels share one palette
// entry. Idempotent. Returns whether anything changed.
bool apply_transparent_fill(PlanarImage& image);

// Sample conversions: round half to even, then clamp (NaN becomes 0).
uint8_t to_8_bit(float v);
uint16_t to_16_bit(float v);

}  // namespace squashling
