// The nearest palette entry to a pixel, as the quantizer's mappings define it.
//
// The defining rule is a plain scan: entries j = 0 .. P-1 in order; the distance is the squared
// Euclidean distance over the coordinates in doubles (each pixel sample widened before the
// subtraction, terms added from coordinate 0 up); a running minimum starts at 1e30 and is held
// as a float; entry j wins when its distance is strictly below the running minimum, which then
// takes the distance narrowed to float. Ties keep the lower index; with P = 0 the result is
// entry 0 at 1e30.
//
// PaletteSearch gives the same answer without visiting every entry. Only the entries whose
// distance narrows to the same float m as the smallest distance can matter: the first of them
// wins, and a later one displaces it exactly when its distance is strictly below m. So it finds
// the smallest distance by walking the entries sorted by their coordinate sum outwards from the
// pixel's (a difference S in the sums means a squared distance of at least S^2 / D, so a
// direction ends once that exceeds the bound), keeps every entry within a relative 2^-20 of the
// running minimum (float rounding moves a value by at most 2^-24 relative), and applies the
// rule to those.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace squashling::quantize {

struct NearestEntry {
  int32_t index;   // 0 .. P-1, or 0 when P = 0
  float distance;  // the scan's running minimum: the winning distance narrowed to float
};

inline constexpr float kNoDistance = 1e30f;

class PaletteSearch {
 public:
  // `entries` holds P entries of `dims` coordinates (1 to 4), row-major; it is copied.
  PaletteSearch(std::span<const double> entries, int dims);

  int dims() const { return dims_; }
  int32_t size() const { return size_; }
  const double* entry(int32_t index) const { return &entries_[static_cast<size_t>(index * dims_)]; }

  // The nearest entry to `pixel` (dims samples). `hint`, an entry likely to be close (such as
  // the previous pixel's), only speeds the search up.
  NearestEntry nearest(const float* pixel, int32_t hint = 0) const;

 private:
  struct Sorted {
    double coordinates[4];
    double key;  // the sum of the coordinates
    int32_t index;
  };

  template <int D>
  NearestEntry nearestSorted(const float* pixel, int32_t hint) const;

  int dims_;
  int32_t size_;
  std::vector<double> entries_;       // in palette order
  std::vector<Sorted> sorted_;        // by coordinate sum, then index
  std::vector<double> sortedKey_;     // sorted_[i].key, for the binary search
  double largestKeyMagnitude_ = 0.0;  // the largest sum of |coordinates| of an entry
  std::vector<int32_t> placeOf_;      // placeOf_[index] = position in sorted_
};

// The defining scan itself, entry by entry; PaletteSearch falls back to it for pixels far
// outside the sample range, where its error bounds were not worked out.
NearestEntry scanNearest(std::span<const double> entries, int dims, const float* pixel);

}  // namespace squashling::quantize
