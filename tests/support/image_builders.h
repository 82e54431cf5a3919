// Small generated planar images for tests: a function of (x, y) gives each pixel's RGBA on the
// 0-255 float scale.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "image/planar_image.h"

namespace squashling::test {

using Rgba = std::array<float, 4>;
using PixelFunction = std::function<Rgba(int32_t x, int32_t y)>;

// Fills `image` (reallocated) with pixels from `pixel`; alpha is stored only when `withAlpha`.
void fillImage(PlanarImage& image, int32_t width, int32_t height, bool withAlpha,
               const PixelFunction& pixel);

// A picture with exactly `colours` distinct opaque colours (grey levels spread over 0-255 when
// `colours` <= 256, else an RGB sequence), repeated over the pixels in raster order.
void fillWithColourCount(PlanarImage& image, int32_t width, int32_t height, int colours);

}  // namespace squashling::test
