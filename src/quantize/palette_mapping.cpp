#include "quantize/palette_mapping.h"

#include <algorithm>
#include <cmath>

#include "common/random.h"

namespace squashling::quantize {
namespace {

constexpr float kSampleMin = 0.0f;
constexpr float kSampleMax = 255.0f;
constexpr float kOpaque = 255.0f;
// Diffusion factor on the picture's border (last row, first and last column).
constexpr float kBorderFactor = 0.75f;
// Inside, the factor falls from kFlatFactor in flat areas by up to kFactorDrop at edges.
constexpr float kFlatFactor = 0.95f;
constexpr float kFactorDrop = 0.8f;
// Contrast (on the 0-255 scale, in units of the dither scale) where the drop starts and ends.
constexpr float kEdgeStart = 1.0f;
constexpr float kEdgeEnd = 4.0f;
// The noise is uniform-ish in +-kNoiseScale times the distance to the chosen entry.
constexpr float kNoiseScale = 0.2f;
constexpr float kRandomMax = 32767.0f;  // randomDraw() returns 0 .. 32767
// Floyd-Steinberg shares: ahead in the row, below on the scanned side, below, below ahead.
constexpr float kAheadShare = 7.0f / 16.0f;
constexpr float kBelowBehindShare = 3.0f / 16.0f;
constexpr float kBelowShare = 5.0f / 16.0f;
constexpr float kBelowAheadShare = 1.0f / 16.0f;

float clampSample(float v) { return std::clamp(v, kSampleMin, kSampleMax); }

class Diffusion {
 public:
  Diffusion(const MappingPlanes& planes, const PaletteSearch& palette,
            const std::array<float, 3>& entry0, float ditherScale, std::span<int32_t> indices)
      : p_(planes),
        palette_(palette),
        entry0_(entry0),
        scale_(ditherScale),
        // Errors whose squared size exceeds this are shrunk.
        shrinkAbove_(ditherScale * ditherScale * static_cast<float>(planes.dims)),
        indices_(indices) {}

  // Rows top to bottom; even rows (row 0 first) right to left, odd rows left to right.
  void run() {
    for (int32_t y = 0; y < p_.height; ++y) {
      const bool leftToRight = y % 2 == 1;
      for (int32_t step = 0; step < p_.width; ++step) {
        visit(leftToRight ? step : p_.width - 1 - step, y, leftToRight ? 1 : -1);
      }
    }
  }

 private:
  size_t at(int32_t x, int32_t y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(p_.width) + static_cast<size_t>(x);
  }

  void visit(int32_t x, int32_t y, int32_t ahead) {
    const size_t i = at(x, y);
    if (p_.binaryAlpha != nullptr && p_.binaryAlpha[i] != kOpaque) {
      // A transparent pixel passes no error on; its working colour only feeds the contrast.
      for (int c = 0; c < 3; ++c) p_.channels[c][i] = entry0_[c];
      indices_[i] = kTransparentIndex;
      return;
    }
    float pixel[4];
    for (int c = 0; c < p_.dims; ++c) pixel[c] = p_.channels[c][i] = clampSample(p_.channels[c][i]);
    const NearestEntry best = palette_.nearest(pixel, hint_);
    hint_ = best.index;
    addNoise(i, best.distance);
    indices_[i] = best.index;
    std::array<float, 4> error = errorAgainst(i, best);
    const float factor = diffusionFactor(x, y);
    spread(x + ahead, y, kAheadShare * factor, error);
    spread(x - ahead, y + 1, kBelowBehindShare * factor, error);
    spread(x, y + 1, kBelowShare * factor, error);
    spread(x + ahead, y + 1, kBelowAheadShare * factor, error);
  }

  // The same noise on R, G and B, scaled by the distance to the chosen entry, so pixels that
  // match an entry exactly get none.
  void addNoise(size_t i, float distance) {
    const int r1 = randomDraw();
    const int r2 = randomDraw();
    const float noise =
        static_cast<float>(r1 - r2) * (kNoiseScale * std::sqrt(distance)) / kRandomMax;
    for (int c = 0; c < 3; ++c) p_.channels[c][i] = clampSample(p_.channels[c][i] + noise);
  }

  // Working value minus the entry; an error of squared size m above the threshold T is scaled
  // by (T / m)^(1/4), which brings its size to about the geometric mean of sqrt(m) and sqrt(T).
  std::array<float, 4> errorAgainst(size_t i, const NearestEntry& best) const {
    std::array<float, 4> error{};
    const double* entry = palette_.entry(best.index);
    for (int c = 0; c < p_.dims; ++c) {
      error[c] = static_cast<float>(static_cast<double>(p_.channels[c][i]) - entry[c]);
    }
    if (!(shrinkAbove_ > best.distance)) {
      const float shrink = std::sqrt(std::sqrt(shrinkAbove_ / best.distance));
      for (int c = 0; c < p_.dims; ++c) error[c] *= shrink;
    }
    return error;
  }

  // 0.75 on the border; inside, from 0.95 in flat areas down to 0.15 at strong edges, judged by
  // the colour contrast with the five neighbours that share the error.
  float diffusionFactor(int32_t x, int32_t y) const {
    if (y == p_.height - 1 || x == 0 || x == p_.width - 1) return kBorderFactor;
    const size_t i = at(x, y);
    const size_t neighbours[5] = {at(x - 1, y), at(x + 1, y), at(x - 1, y + 1), at(x, y + 1),
                                  at(x + 1, y + 1)};
    float sum = 0.0f;
    for (const size_t j : neighbours) {
      for (int c = 0; c < 3; ++c) {
        const float diff = p_.channels[c][i] - p_.channels[c][j];
        sum += diff * diff;
      }
    }
    const float contrast = std::sqrt(sum);
    float edge;
    if (contrast <= kEdgeStart * scale_) {
      edge = 0.0f;
    } else if (contrast >= kEdgeEnd * scale_) {
      edge = 1.0f;
    } else {
      edge = (contrast - kEdgeStart * scale_) / ((kEdgeEnd - kEdgeStart) * scale_);
    }
    return kFlatFactor - kFactorDrop * edge;
  }

  void spread(int32_t x, int32_t y, float share, const std::array<float, 4>& error) {
    if (x < 0 || x >= p_.width || y >= p_.height) return;
    const size_t j = at(x, y);
    for (int c = 0; c < p_.dims; ++c) p_.channels[c][j] += share * error[c];
  }

  const MappingPlanes& p_;
  const PaletteSearch& palette_;
  const std::array<float, 3>& entry0_;
  const float scale_;
  const float shrinkAbove_;
  std::span<int32_t> indices_;
  int32_t hint_ = 0;
};

}  // namespace

void mapPlain(const MappingPlanes& planes, const PaletteSearch& palette,
              std::span<int32_t> indices) {
  const size_t count = static_cast<size_t>(planes.width) * static_cast<size_t>(planes.height);
  int32_t hint = 0;
  for (size_t i = 0; i < count; ++i) {
    if (planes.binaryAlpha != nullptr && planes.binaryAlpha[i] != kOpaque) {
      indices[i] = kTransparentIndex;
      continue;
    }
    float pixel[4];
    for (int c = 0; c < planes.dims; ++c) pixel[c] = planes.channels[c][i];
    hint = palette.nearest(pixel, hint).index;
    indices[i] = hint;
  }
}

void mapDithered(const MappingPlanes& planes, const PaletteSearch& palette,
                 const std::array<float, 3>& entry0, float ditherScale,
                 std::span<int32_t> indices) {
  Diffusion(planes, palette, entry0, ditherScale, indices).run();
}

}  // namespace squashling::quantize
