#include "quantize/palette_search.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace squashling::quantize {
namespace {

// The nearest-entry rule as written: entries in order, squared distance in doubles, a running
// minimum that starts at 1e30 and is kept as a float, strictly-below to win.
NearestEntry ruleOfTheScan(const std::vector<double>& entries, int dims, const float* pixel) {
  NearestEntry best{0, 1e30f};
  for (size_t j = 0; j * static_cast<size_t>(dims) < entries.size(); ++j) {
    double distance = 0.0;
    for (int c = 0; c < dims; ++c) {
      const double diff = static_cast<double>(pixel[c]) -
                          entries[j * static_cast<size_t>(dims) + static_cast<size_t>(c)];
      distance += diff * diff;
    }
    if (distance < static_cast<double>(best.distance))
      best = {static_cast<int32_t>(j), static_cast<float>(distance)};
  }
  return best;
}

TEST(PaletteSearch, EqualDistancesKeepTheLowerIndex) {
  // Entries 1 and 3 are equally far from the pixel; entry 0 is farther.
  const std::vector<double> entries = {0, 0, 0, 10, 10, 10, 200, 200, 200, 30, 10, 10};
  const PaletteSearch search(entries, 3);
  const float pixel[3] = {20, 10, 10};
  const NearestEntry found = search.nearest(pixel);
  EXPECT_EQ(found.index, 1);
  EXPECT_EQ(found.distance, 100.0f);
}

TEST(PaletteSearch, EmptyPaletteGivesEntryZeroAtTheStartDistance) {
  const PaletteSearch search({}, 3);
  const float pixel[3] = {1, 2, 3};
  const NearestEntry found = search.nearest(pixel);
  EXPECT_EQ(found.index, 0);
  EXPECT_EQ(found.distance, 1e30f);
}

// The pruned search must agree with the scan everywhere, including near-ties that only the
// float running minimum separates: duplicated entries, fractional entries a hair apart, and
// pixels on the half-way points between entries.
TEST(PaletteSearch, AgreesWithTheScanOnRandomPalettes) {
  std::mt19937 random(11);
  for (int dims : {3, 4}) {
    for (int palette = 0; palette < 40; ++palette) {
      const int size = 1 + static_cast<int>(random() % 256);
      std::vector<double> entries;
      for (int e = 0; e < size * dims; ++e) {
        const double v = static_cast<double>(random() % 256);
        entries.push_back(palette % 3 == 1 ? v + std::ldexp(static_cast<double>(random() % 8), -30)
                                           : v);
      }
      if (size > 4) std::copy_n(entries.begin(), dims, entries.end() - dims);  // a duplicate
      const PaletteSearch search(entries, dims);
      for (int p = 0; p < 2000; ++p) {
        float pixel[4];
        for (int c = 0; c < dims; ++c) {
          const float base = static_cast<float>(random() % 256);
          pixel[c] =
              p % 2 == 0 ? base + 0.5f : base + static_cast<float>(random() % 1000) / 1000.0f;
        }
        const NearestEntry expected = ruleOfTheScan(entries, dims, pixel);
        const NearestEntry found =
            search.nearest(pixel, static_cast<int32_t>(random() % static_cast<unsigned>(size)));
        ASSERT_EQ(found.index, expected.index)
            << "dims " << dims << " palette " << palette << " pixel " << p;
        ASSERT_EQ(found.distance, expected.distance);
      }
    }
  }
}

// Distances that differ by less than the float rounding of the running minimum: the entry with
// the slightly smaller distance comes later and must not win unless it is below the rounded
// minimum, exactly as the scan decides.
TEST(PaletteSearch, FloatRoundedMinimumDecidesNearTies) {
  const float pixel[3] = {100.0f, 100.0f, 100.0f};
  for (int step = 1; step < 64; ++step) {
    const double tiny = std::ldexp(static_cast<double>(step), -40);
    const std::vector<double> entries = {103.0, 100.0,        100.0, 100.0, 100.0, 103.0 - tiny,
                                         100.0, 103.0 + tiny, 100.0, 50.0,  50.0,  50.0};
    const PaletteSearch search(entries, 3);
    const NearestEntry expected = ruleOfTheScan(entries, 3, pixel);
    const NearestEntry found = search.nearest(pixel);
    EXPECT_EQ(found.index, expected.index) << step;
    EXPECT_EQ(found.distance, expected.distance) << step;
  }
}

}  // namespace
}  // namespace squashling::quantize
