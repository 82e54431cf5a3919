#include "quantize/palette_quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "common/colour_count.h"
#include "common/random.h"
#include "quantize/colour_clustering.h"
#include "quantize/palette_mapping.h"
#include "quantize/palette_search.h"

namespace squashling {
namespace {

using quantize::kTransparentIndex;

// How alpha takes part, decided once per picture:
//   none    no alpha plane; points are R, G, B; 256 clusters.
//   binary  every alpha within 0.5 of 0 or of 255 (an empty picture counts as binary); alpha is
//           not clustered, entry 255 is kept for the transparent pixels; 255 clusters.
//   graded  any other alpha plane; points are R, G, B, A; 256 clusters.
enum class AlphaMode { kNone, kBinary, kGraded };

constexpr uint32_t kRandomSeed = 25;     // every call restarts the generator here
constexpr size_t kMaxColours = 256;      // palette table entries, and the few-colours limit
constexpr double kUnset = -2000.0;       // coordinate of a table entry nobody wrote
constexpr double kUsableLimit = 1000.0;  // an entry is usable while |first coordinate| < this
constexpr float kAlphaTolerance = 0.5f;  // binary alpha: within this of 0 or 255
constexpr float kOpaque = 255.0f;
constexpr float kTransparent = 0.0f;
constexpr double kMidGrey = 128.0;  // graded alpha pulls transparent colours towards it
constexpr double kFullAlpha = 255.0;
// Retry on a prefix of the points after a clustering failure: the prefix is n / f points for
// f = 1.1, 1.2, ... while floor(n / 100) > f.
constexpr float kRetryFirstFactor = 1.1f;
constexpr float kRetryFactorStep = 0.1f;
constexpr size_t kRetryDivisor = 100;

bool nearValue(float a, float target) {
  return a >= target - kAlphaTolerance && a <= target + kAlphaTolerance;
}

AlphaMode decideAlphaMode(const PlanarImage& image) {
  if (!image.hasAlpha()) return AlphaMode::kNone;
  const bool binary = std::all_of(image.planeA.begin(), image.planeA.end(), [](float a) {
    return nearValue(a, kTransparent) || nearValue(a, kOpaque);
  });
  return binary ? AlphaMode::kBinary : AlphaMode::kGraded;
}

int dimensionsOf(AlphaMode mode) { return mode == AlphaMode::kGraded ? 4 : 3; }
int32_t clusterCountOf(AlphaMode mode) { return mode == AlphaMode::kBinary ? 255 : 256; }
int32_t paletteLimitOf(AlphaMode mode) { return mode == AlphaMode::kBinary ? 255 : 256; }

// The number of points: with binary alpha only the pixels that normalise to opaque.
size_t pointCount(const PlanarImage& image, AlphaMode mode) {
  if (mode != AlphaMode::kBinary) return image.pixelCount();
  return static_cast<size_t>(std::count_if(image.planeA.begin(), image.planeA.end(),
                                           [](float a) { return nearValue(a, kOpaque); }));
}

// Binary: alpha becomes exactly 255 or 0. Graded: a pixel with alpha below 0.5 becomes
// (0, 0, 0, 0), so that all nearly invisible pixels count as one colour.
void normaliseAlpha(PlanarImage& image, AlphaMode mode) {
  const size_t count = image.pixelCount();
  if (mode == AlphaMode::kBinary) {
    for (float& a : image.planeA) a = nearValue(a, kOpaque) ? kOpaque : kTransparent;
  } else if (mode == AlphaMode::kGraded) {
    for (size_t i = 0; i < count; ++i) {
      if (image.planeA[i] < kAlphaTolerance) {
        image.planeR[i] = image.planeG[i] = image.planeB[i] = image.planeA[i] = 0.0f;
      }
    }
  }
}

// Pixel i's clustered coordinates: R, G, B and, with graded alpha, A.
std::array<float, 4> coordinatesOf(const PlanarImage& image, AlphaMode mode, size_t i) {
  return {image.planeR[i], image.planeG[i], image.planeB[i],
          mode == AlphaMode::kGraded ? image.planeA[i] : 0.0f};
}

// The point list in raster order (binary alpha: the opaque pixels only), widened to doubles.
void fillPoints(const PlanarImage& image, AlphaMode mode, std::vector<double>& points) {
  const int dims = dimensionsOf(mode);
  size_t out = 0;
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    if (mode == AlphaMode::kBinary && image.planeA[i] != kOpaque) continue;
    const auto c = coordinatesOf(image, mode, i);
    for (int j = 0; j < dims; ++j) points[out++] = c[static_cast<size_t>(j)];
  }
}

// Few-colours path: the distinct colours in order of first appearance, compared exactly.
// With binary alpha only opaque pixels contribute. (Collecting the colours of transparent
// pixels too, as one might, can push an opaque colour to entry 255, beyond the 255 entries that
// opaque pixels may use, and so change a picture that had only 256 colours.)
void collectDistinctColours(const PlanarImage& image, AlphaMode mode, std::vector<double>& table) {
  const int dims = dimensionsOf(mode);
  std::vector<std::array<float, 4>> seen;
  seen.reserve(kMaxColours);
  size_t last = 0;
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    if (mode == AlphaMode::kBinary && image.planeA[i] != kOpaque) continue;
    const auto c = coordinatesOf(image, mode, i);
    if (!seen.empty() && seen[last] == c) continue;
    const auto found = std::find(seen.begin(), seen.end(), c);
    if (found != seen.end()) {
      last = static_cast<size_t>(found - seen.begin());
      continue;
    }
    if (seen.size() == kMaxColours) break;  // cannot happen after the count said <= 256
    seen.push_back(c);
    last = seen.size() - 1;
  }
  for (size_t e = 0; e < seen.size(); ++e) {
    std::copy_n(seen[e].begin(), dims, table.begin() + static_cast<std::ptrdiff_t>(e) * dims);
  }
}

// Graded alpha: each colour moves towards mid-grey in proportion to its transparency,
// t = (255 - A) / 255 in float, c + t * (128 - c) in double, so transparent colours cluster
// together whatever their hidden colour.
void pullTowardsGrey(std::vector<double>& points) {
  for (size_t p = 0; p + 3 < points.size(); p += 4) {
    const float t = (kOpaque - static_cast<float>(points[p + 3])) / kOpaque;
    for (size_t j = 0; j < 3; ++j) {
      points[p + j] += static_cast<double>(t) * (kMidGrey - points[p + j]);
    }
  }
}

// The inverse on the palette: (c - 128) * 255 / a + 128; an entry with alpha 0 becomes grey.
void undoPull(std::vector<double>& table) {
  for (size_t e = 0; e + 3 < table.size(); e += 4) {
    const double a = table[e + 3];
    for (size_t j = 0; j < 3; ++j) {
      table[e + j] = a == 0.0 ? kMidGrey : (table[e + j] - kMidGrey) * kFullAlpha / a + kMidGrey;
    }
  }
}

bool tryClustering(size_t count, int32_t k, int dims, const std::vector<double>& points,
                   std::vector<double>& table, std::vector<int32_t>& indices) {
  if (count < 1 || count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  try {
    clusterColours(static_cast<int32_t>(count), k, dims, points, table, indices);
    return true;
  } catch (const ClusteringFailure&) {
    return false;
  }
}

// Clusters all points; after a failure (memory, mostly), clusters ever shorter prefixes of the
// list, that is the top part of the picture. Returns false when every attempt failed; the table
// then holds what the last completed run wrote, or is still unset.
bool clusterWithRetry(size_t n, int32_t k, int dims, const std::vector<double>& points,
                      std::vector<double>& table, std::vector<int32_t>& indices) {
  if (tryClustering(n, k, dims, points, table, indices)) return true;
  for (float f = kRetryFirstFactor; static_cast<float>(n / kRetryDivisor) > f;
       f += kRetryFactorStep) {
    const auto prefix = static_cast<size_t>(std::nearbyint(static_cast<float>(n) / f));
    if (tryClustering(prefix, k, dims, points, table, indices)) return true;
  }
  return false;
}

bool entryUsable(const std::vector<double>& table, int dims, size_t entry) {
  const double first = table[entry * static_cast<size_t>(dims)];
  return first > -kUsableLimit && first < kUsableLimit;  // false for unset and invalid (NaN)
}

// Clustering path: the table gets the k cluster centres (graded alpha: pulled towards grey for
// the clustering and back afterwards). The per-point assignment is not used.
void clusterPalette(AlphaMode mode, size_t n, std::vector<double>& points,
                    std::vector<double>& table, std::vector<int32_t>& indices) {
  const int dims = dimensionsOf(mode);
  if (mode == AlphaMode::kGraded) pullTowardsGrey(points);
  clusterWithRetry(n, clusterCountOf(mode), dims, points, table, indices);
  // Undo only a palette that clustering wrote: undoing it on unset entries (-2000) would turn
  // them into usable-looking colours with negative alpha.
  if (mode == AlphaMode::kGraded && entryUsable(table, dims, 0)) undoPull(table);
}

// P: the usable entries from entry 0 up to the first unusable one (unset, or invalid because its
// cluster ended empty), at most `limit`.
int32_t paletteSize(const std::vector<double>& table, int dims, int32_t limit) {
  int32_t size = 0;
  while (size < limit && entryUsable(table, dims, static_cast<size_t>(size))) ++size;
  return size;
}

// Used when the clustering left no usable entry (every attempt failed before a run completed,
// or the first centre came back empty): an even grid over 0..255 with as many levels per
// coordinate as fit, 6 levels (216 entries) for R, G, B and 4 (256) for R, G, B, A. The
// diffusion then spreads the rest. Returns the number of entries.
int32_t fillGridPalette(std::vector<double>& table, int dims, int32_t limit) {
  int32_t levels = 1;
  const auto entriesFor = [dims](int32_t l) {
    int32_t total = 1;
    for (int j = 0; j < dims; ++j) total *= l;
    return total;
  };
  while (entriesFor(levels + 1) <= limit) ++levels;
  const int32_t size = entriesFor(levels);
  for (int32_t e = 0; e < size; ++e) {
    int32_t rest = e;
    for (int j = dims - 1; j >= 0; --j) {
      const double level = rest % levels;
      rest /= levels;
      table[static_cast<size_t>(e * dims + j)] = std::nearbyint(kFullAlpha * level / (levels - 1));
    }
  }
  return size;
}

// Each coordinate of the first `size` entries to the nearest integer (ties to even, the default
// rounding mode) within 0..255. The last entry is rounded too, so every entry matches what the
// PNG stores and the diffusion passes on the true error. Adding 0.0 turns -0.0 into 0.0.
//
// With graded alpha, an entry whose alpha is below 0.5 first becomes (0, 0, 0, 0), as the pixels
// with such alpha did. Its colour is invisible either way, but left as undoing the pull makes it
// (grey for alpha 0, a colour extrapolated from a tiny alpha otherwise), it would be far from
// those transparent pixels in the mapping, and they would take visible entries instead. (Only
// below 0.5: a pixel with alpha 0.5 keeps its colour, and so must its entry.)
void roundPalette(std::vector<double>& table, int dims, int32_t size) {
  const auto values = static_cast<size_t>(size) * static_cast<size_t>(dims);
  if (dims == 4) {
    for (size_t e = 0; e < values; e += 4) {
      if (table[e + 3] < kAlphaTolerance)
        std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(e), 4, 0.0);
    }
  }
  for (size_t v = 0; v < values; ++v) {
    table[v] = std::clamp(std::nearbyint(table[v]), 0.0, kFullAlpha) + 0.0;
  }
}

quantize::MappingPlanes mappingPlanes(PlanarImage& image, AlphaMode mode) {
  quantize::MappingPlanes planes;
  planes.channels = {image.planeR.data(), image.planeG.data(), image.planeB.data(),
                     mode == AlphaMode::kGraded ? image.planeA.data() : nullptr};
  planes.dims = dimensionsOf(mode);
  planes.binaryAlpha = mode == AlphaMode::kBinary ? image.planeA.data() : nullptr;
  planes.width = image.width;
  planes.height = image.height;
  return planes;
}

// Every pixel takes its entry's R, G, B (and A with graded alpha), narrowed to float. With
// binary alpha the alpha stays 0 or 255, and transparent pixels take entry 255.
void writeBack(PlanarImage& image, AlphaMode mode, const std::vector<double>& table,
               const std::vector<int32_t>& indices) {
  const auto dims = static_cast<size_t>(dimensionsOf(mode));
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    const double* entry = &table[static_cast<size_t>(indices[i]) * dims];
    image.planeR[i] = static_cast<float>(entry[0]);
    image.planeG[i] = static_cast<float>(entry[1]);
    image.planeB[i] = static_cast<float>(entry[2]);
    if (mode == AlphaMode::kGraded) image.planeA[i] = static_cast<float>(entry[3]);
  }
}

}  // namespace

void quantizeImage(PlanarImage& image, float ditherScale) {
  if (image.pixelCount() == 0) return;
  const AlphaMode mode = decideAlphaMode(image);
  const int dims = dimensionsOf(mode);
  const int32_t limit = paletteLimitOf(mode);

  // The working arrays come first, so that running out of memory leaves the picture untouched.
  const size_t n = pointCount(image, mode);
  std::vector<double> points(n * static_cast<size_t>(dims));
  std::vector<int32_t> indices(image.pixelCount());
  std::vector<double> table(kMaxColours * static_cast<size_t>(dims), kUnset);

  normaliseAlpha(image, mode);
  fillPoints(image, mode, points);
  seedRandom(kRandomSeed);
  const bool fewColours =
      countDistinctColours(image, mode == AlphaMode::kGraded, kMaxColours) <= kMaxColours;
  if (fewColours) {
    collectDistinctColours(image, mode, table);
    ditherScale = 0.0f;  // a picture that already fits is mapped exactly
  } else {
    clusterPalette(mode, n, points, table, indices);
  }
  std::vector<double>().swap(points);

  int32_t size = paletteSize(table, dims, limit);
  if (size == 0 && n > 0) size = fillGridPalette(table, dims, limit);
  roundPalette(table, dims, size);

  const std::span<const double> entries(table.data(), static_cast<size_t>(size) * dims);
  const quantize::PaletteSearch search(entries, dims);
  const quantize::MappingPlanes planes = mappingPlanes(image, mode);
  if (ditherScale > 0.0f) {
    const std::array<float, 3> entry0{static_cast<float>(table[0]), static_cast<float>(table[1]),
                                      static_cast<float>(table[2])};
    quantize::mapDithered(planes, search, entry0, ditherScale, indices);
  } else {
    quantize::mapPlain(planes, search, indices);
  }
  writeBack(image, mode, table, indices);
}

}  // namespace squashling
