// The one in-memory form of a picture: every channel is its own plane of 32-bit floats on a
// 0-255 scale (a 16-bit source sample v is stored as v / 256, so the low byte is the fraction).
// Colour is not premultiplied; row 0 is the top row. A greyscale source is stored as three
// equal colour planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace squashling {

struct PlanarImage {
  // Entry y of each row array points to the first sample of row y of the matching plane.
  // rowsA is empty exactly when the image has no alpha channel.
  std::vector<float*> rowsR, rowsG, rowsB, rowsA;
  // Each plane is one contiguous block of width * height floats in row-major order.
  std::vector<float> planeR, planeG, planeB, planeA;

  // Facts about the source that belong to the readers: allocate() and reset() leave them alone.
  int32_t sourceBitDepth = 0;  // 16 for a 16-bit PNG, otherwise 8
  bool sourceIsGrey = false;   // PNG colour type 0 after expansion
  uint32_t resolutionX = 0;    // pHYs pixels per unit, 0 when absent
  uint32_t resolutionY = 0;

  int32_t width = 0;
  int32_t height = 0;

  PlanarImage() = default;
  // Row pointers point into the planes, so a copy would alias the original; nobody copies.
  PlanarImage(const PlanarImage&) = delete;
  PlanarImage& operator=(const PlanarImage&) = delete;

  // Makes planes and row arrays for a width x height picture. Keeps the current planes and
  // their samples when the size and alpha choice are unchanged. A zero width or height stores
  // the sizes but makes no planes. Throws std::bad_alloc when memory is exhausted, when a size is
  // negative or when the byte size cannot be represented; it never makes smaller planes than
  // asked for. After a failure the image is empty (every plane released) and safe to reuse.
  void allocate(int32_t newWidth, int32_t newHeight, bool withAlpha);

  // Releases every plane and row array; width and height become 0.
  void reset();

  bool hasAlpha() const { return !rowsA.empty(); }

  // Drops the alpha plane, leaving a valid opaque image ("-s").
  void dropAlpha();

  size_t pixelCount() const {
    return static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0);
  }
};

// Largest number of pixels an image may have on this machine. The whole pipeline needs a few
// dozen bytes per pixel (float planes, raw rows, filtered rows and compressed trials), so a
// header that claims more than the memory can hold is refused before anything is allocated.
uint64_t maxImagePixels();

// Lowers maxImagePixels() for the rest of the process (never raises it). Fuzz targets use this
// so that a small file claiming a legal but huge picture costs them no gigabytes.
void capImagePixels(uint64_t maxPixels);

}  // namespace squashling
