#include "quantize/palette_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace squashling::quantize {
namespace {

constexpr int kMaxDims = 4;
constexpr int32_t kMaxEntries = 256;
// Entries within this relative distance of the running minimum are kept as possible winners:
// comfortably more than the 2^-24 by which narrowing to float can move a value.
constexpr double kNearRelative = 0x1p-20;
// ... plus this absolute margin, above every value that narrows to a subnormal float or to 0.
constexpr double kNearAbsolute = 0x1p-100;
// Bound on the rounding of a sum of up to 4 doubles, relative to the sum of their magnitudes
// (3 roundings of 2^-53 each, generously doubled).
constexpr double kSumRoundoff = 0x1p-50;
// The pruned search is used for samples within this magnitude; beyond it, the plain scan.
constexpr float kSearchRange = 1e6f;

template <int D>
double squaredDistance(const float* pixel, const double* entry) {
  double sum = 0.0;
  for (int j = 0; j < D; ++j) {
    const double diff = static_cast<double>(pixel[j]) - entry[j];
    sum += diff * diff;
  }
  return sum;
}

double squaredDistance(const float* pixel, const double* entry, int dims) {
  double sum = 0.0;
  for (int j = 0; j < dims; ++j) {
    const double diff = static_cast<double>(pixel[j]) - entry[j];
    sum += diff * diff;
  }
  return sum;
}

bool withinSearchRange(const float* pixel, int dims) {
  for (int j = 0; j < dims; ++j) {
    if (!(std::fabs(pixel[j]) <= kSearchRange)) return false;  // also refuses NaN
  }
  return true;
}

// Entries whose distance may still decide the result, gathered during one search.
struct NearSet {
  struct Item {
    int32_t index;
    double distance;
  };
  std::array<Item, kMaxEntries> items;
  int32_t count = 0;
  double smallest = std::numeric_limits<double>::infinity();
  double bound = std::numeric_limits<double>::infinity();

  void offer(int32_t index, double distance) {
    if (!(distance <= bound)) return;
    items[static_cast<size_t>(count++)] = {index, distance};
    if (distance < smallest) {
      smallest = distance;
      bound = smallest * (1.0 + kNearRelative) + kNearAbsolute;
    }
  }

  // The scan's rule applied to the gathered entries: the first whose distance narrows to the
  // same float m as the smallest, displaced by any later one strictly below m.
  NearestEntry decide() const {
    const auto m = static_cast<float>(smallest);
    int32_t first = kMaxEntries;
    for (int32_t i = 0; i < count; ++i) {
      const Item& item = items[static_cast<size_t>(i)];
      if (static_cast<float>(item.distance) == m) first = std::min(first, item.index);
    }
    int32_t winner = first;
    for (int32_t i = 0; i < count; ++i) {
      const Item& item = items[static_cast<size_t>(i)];
      if (item.index > first && item.distance < static_cast<double>(m)) {
        winner = std::max(winner, item.index);
      }
    }
    return {winner, m};
  }
};

}  // namespace

NearestEntry scanNearest(std::span<const double> entries, int dims, const float* pixel) {
  NearestEntry best{0, kNoDistance};
  const auto size = static_cast<int32_t>(entries.size() / static_cast<size_t>(dims));
  for (int32_t j = 0; j < size; ++j) {
    const double distance = squaredDistance(pixel, &entries[static_cast<size_t>(j * dims)], dims);
    if (distance < static_cast<double>(best.distance)) {
      best = {j, static_cast<float>(distance)};
      if (distance == 0.0) break;  // nothing can be strictly below 0
    }
  }
  return best;
}

PaletteSearch::PaletteSearch(std::span<const double> entries, int dims)
    : dims_(dims),
      size_(static_cast<int32_t>(entries.size() / static_cast<size_t>(dims))),
      entries_(entries.begin(), entries.end()) {
  sorted_.resize(static_cast<size_t>(size_));
  for (int32_t i = 0; i < size_; ++i) {
    Sorted& s = sorted_[static_cast<size_t>(i)];
    std::fill(std::begin(s.coordinates), std::end(s.coordinates), 0.0);
    std::copy_n(entry(i), dims_, s.coordinates);
    s.index = i;
    s.key = 0.0;
    for (int j = 0; j < dims_; ++j) s.key += s.coordinates[j];
  }
  std::sort(sorted_.begin(), sorted_.end(), [](const Sorted& a, const Sorted& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
  });
  sortedKey_.resize(sorted_.size());
  placeOf_.resize(sorted_.size());
  largestKeyMagnitude_ = 0.0;
  for (size_t i = 0; i < sorted_.size(); ++i) {
    sortedKey_[i] = sorted_[i].key;
    placeOf_[static_cast<size_t>(sorted_[i].index)] = static_cast<int32_t>(i);
    double magnitude = 0.0;
    for (const double c : sorted_[i].coordinates) magnitude += std::fabs(c);
    largestKeyMagnitude_ = std::max(largestKeyMagnitude_, magnitude);
  }
}

NearestEntry PaletteSearch::nearest(const float* pixel, int32_t hint) const {
  if (size_ == 0) return {0, kNoDistance};
  if (!withinSearchRange(pixel, dims_) || hint < 0 || hint >= size_) {
    return scanNearest(entries_, dims_, pixel);
  }
  switch (dims_) {
    case 3:
      return nearestSorted<3>(pixel, hint);
    case 4:
      return nearestSorted<4>(pixel, hint);
    default:
      return scanNearest(entries_, dims_, pixel);
  }
}

template <int D>
NearestEntry PaletteSearch::nearestSorted(const float* pixel, int32_t hint) const {
  NearSet near;
  const int32_t hintPlace = placeOf_[static_cast<size_t>(hint)];
  const auto consider = [&](int32_t place) {
    const Sorted& s = sorted_[static_cast<size_t>(place)];
    near.offer(s.index, squaredDistance<D>(pixel, s.coordinates));
  };
  // The hint first, for a tight bound from the start.
  consider(hintPlace);

  // Entries are sorted by their coordinate sum. By Cauchy-Schwarz, an entry whose sum differs
  // from the pixel's by S is at squared distance >= S^2 / D; the sums' rounding (at most eta) is
  // taken off S, and the computed distance may be below the exact one by a few ulps, covered by
  // kNearRelative's slack on the other side. S only grows away from the pixel either way.
  double key = 0.0;
  double magnitude = 0.0;
  for (int j = 0; j < D; ++j) {
    key += static_cast<double>(pixel[j]);
    magnitude += std::fabs(static_cast<double>(pixel[j]));
  }
  const double eta = kSumRoundoff * (magnitude + largestKeyMagnitude_);
  const auto beyondBound = [&](int32_t place) {
    const double gap = std::fabs(key - sortedKey_[static_cast<size_t>(place)]) - eta;
    return gap > 0.0 && gap * gap > D * near.bound * (1.0 + kNearRelative);
  };
  const auto start = static_cast<int32_t>(
      std::lower_bound(sortedKey_.begin(), sortedKey_.end(), key) - sortedKey_.begin());
  for (int32_t place = start; place < size_ && !beyondBound(place); ++place) {
    if (place != hintPlace) consider(place);
  }
  for (int32_t place = start - 1; place >= 0 && !beyondBound(place); --place) {
    if (place != hintPlace) consider(place);
  }
  return near.decide();
}

}  // namespace squashling::quantize
