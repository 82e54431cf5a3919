/*
 * Builds test images in planar form. Each pixel comes from a caller's function;
 * fillWithColourCount supplies one that repeats a fixed set of distinct colours.
 */
#include "support/image_builders.h"

namespace squashling::test {

void fillImage(PlanarImage& image, int32_t width, int32_t height, bool withAlpha,
               const PixelFunction& pixel) {
  // Reset before allocate so earlier contents or alpha planes do not survive.
  image.reset();
  image.allocate(width, height, withAlpha);
  image.sourceBitDepth = 8;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Rgba p = pixel(x, y);
      image.rowsR[y][x] = p[0];
      image.rowsG[y][x] = p[1];
      image.rowsB[y][x] = p[2];
      if (withAlpha) image.rowsA[y][x] = p[3];
    }
  }
}

void fillWithColourCount(PlanarImage& image, int32_t width, int32_t height, int colours) {
  fillImage(image, width, height, false, [&](int32_t x, int32_t y) -> Rgba {
    // 64-bit product so that y * width cannot overflow int on large images.
    const int i = static_cast<int>((static_cast<int64_t>(y) * width + x) % colours);
    if (colours <= 256) {
      // Integer spread, e.g. colours = 3 gives levels 0, 127, 255.
      const float v = colours == 1 ? 0.0f : static_cast<float>(i * 255 / (colours - 1));
      return {v, v, v, 255.0f};
    }
    // Red takes i % 256 and green i / 256, so colours stay distinct up to 65536.
    return {static_cast<float>(i % 256), static_cast<float>((i / 256) % 256), 7.0f, 255.0f};
  });
}

}  // namespace squashling::test
