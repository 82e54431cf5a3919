// Shared by the reader fuzz targets.
#pragma once

#include "image/planar_image.h"

namespace squashling::fuzz {

// Reads every sample through the row pointers, so that a plane shorter than its rows, or a row
// pointer into freed memory, is caught by the sanitizers right where the reader returned.
inline void touchEverySample(const PlanarImage& image) {
  volatile float sum = 0;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      sum = sum + image.rowsR[y][x] + image.rowsG[y][x] + image.rowsB[y][x];
      if (image.hasAlpha()) sum = sum + image.rowsA[y][x];
    }
  }
}

}  // namespace squashling::fuzz
