#include "image/planar_image.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

#include "platform/system_info.h"

namespace squashling {
namespace {

// Bytes of working memory per pixel that the pipeline may need: 16 for the float planes, about
// 5 per concurrent layout and the filtered and compressed copies of the trials.
constexpr uint64_t kWorkingBytesPerPixel = 64;
// Floor for machines that report no memory size, enough for a 64-megapixel image.
constexpr uint64_t kMinPixelBudget = uint64_t{64} << 20;

std::atomic<uint64_t> pixelCap{std::numeric_limits<uint64_t>::max()};

void fillRows(std::vector<float*>& rows, std::vector<float>& plane, int32_t width,
              int32_t height) {
  rows.resize(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    rows[static_cast<size_t>(y)] = plane.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
  }
}

}  // namespace

uint64_t maxImagePixels() {
  const uint64_t physical = physicalMemoryBytes();
  const uint64_t budget = std::max(physical / kWorkingBytesPerPixel, kMinPixelBudget);
  return std::min(budget, pixelCap.load());
}

void capImagePixels(uint64_t maxPixels) {
  uint64_t current = pixelCap.load();
  while (maxPixels < current && !pixelCap.compare_exchange_weak(current, maxPixels)) {
  }
}

void PlanarImage::allocate(int32_t newWidth, int32_t newHeight, bool withAlpha) {
  if (newWidth == width && newHeight == height && withAlpha == hasAlpha() &&
      (!rowsR.empty() || newWidth == 0 || newHeight == 0)) {
    return;
  }
  reset();
  if (newWidth < 0 || newHeight < 0) throw std::bad_array_new_length();
  width = newWidth;
  height = newHeight;
  if (newWidth == 0 || newHeight == 0) return;

  const uint64_t pixels = static_cast<uint64_t>(newWidth) * static_cast<uint64_t>(newHeight);
  if (pixels > maxImagePixels()) {
    reset();
    throw std::bad_alloc();
  }
  try {
    const size_t count = static_cast<size_t>(pixels);
    planeR.resize(count);
    planeG.resize(count);
    planeB.resize(count);
    if (withAlpha) planeA.resize(count);
    fillRows(rowsR, planeR, newWidth, newHeight);
    fillRows(rowsG, planeG, newWidth, newHeight);
    fillRows(rowsB, planeB, newWidth, newHeight);
    if (withAlpha) fillRows(rowsA, planeA, newWidth, newHeight);
  } catch (...) {
    reset();
    throw;
  }
}

void PlanarImage::reset() {
  // shrink by swapping with empty vectors so the memory is really returned
  std::vector<float*>().swap(rowsR);
  std::vector<float*>().swap(rowsG);
  std::vector<float*>().swap(rowsB);
  std::vector<float*>().swap(rowsA);
  std::vector<float>().swap(planeR);
  std::vector<float>().swap(planeG);
  std::vector<float>().swap(planeB);
  std::vector<float>().swap(planeA);
  width = 0;
  height = 0;
}

void PlanarImage::dropAlpha() {
  std::vector<float*>().swap(rowsA);
  std::vector<float>().swap(planeA);
}

}  // namespace squashling
