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
  }
  std::sort(sorted_.begin(), sorted_.end(), [](const Sorted& a, const Sorted& b) {
    return a.coordinates[0] < b.coordinates[0] ||
           (a.coordinates[0] == b.coordinates[0] && a.index < b.index);
  });
  sortedFirst_.resize(sorted_.size());
  placeOf_.resize(sorted_.size());
  for (size_t i = 0; i < sorted_.size(); ++i) {
    sortedFirst_[i] = sorted_[i].coordinates[0];
    placeOf_[static_cast<size_t>(sorted_[i].index)] = static_cast<int32_t>(i);
  }
}

NearestEntry PaletteSearch::nearest(const float* pixel, int32_t hint) const {
  if (size_ == 0) return {0, kNoDistance};
  if (!withinSearchRange(pixel, dims_) || hint < 0 || hint >= size_) {
    return scanNearest(entries_, dims_, pixel);
  }
  switch (dims_) {
    case 3: return nearestSorted<3>(pixel, hint);
    case 4: return nearestSorted<4>(pixel, hint);
    default: return scanNearest(entries_, dims_, pixel);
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

  const double first = static_cast<double>(pixel[0]);
  const auto start = static_cast<int32_t>(
      std::lower_bound(sortedFirst_.begin(), sortedFirst_.end(), first) - sortedFirst_.begin());
  // The squared first-coordinate difference only grows away from the pixel in either direction.
  const auto beyondBound = [&](int32_t place) {
    const double diff = first - sortedFirst_[static_cast<size_t>(place)];
    return diff * diff > near.bound;
  };
  for (int32_t place = start; place < size_ && !beyondBound(place); ++place) {
    if (place != hintPlace) consider(place);
  }
  for (int32_t place = start - 1; place >= 0 && !beyondBound(place); --place) {
    if (place != hintPlace) consider(place);
  }
  return near.decide();
}

}  // namespace squashling::quantize
