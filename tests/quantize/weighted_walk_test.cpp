#include "quantize/weighted_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace squashling::clustering {
namespace {

// The k-means++ walk as defined: add the weights from place 0 and stop at the first running sum
// that reaches the target.
size_t literalWalk(const std::vector<double>& weights, double target) {
  double sum = 0.0;
  for (size_t p = 0; p < weights.size(); ++p) {
    sum += weights[p];
    if (sum >= target) return p;
  }
  return weights.size();
}

std::vector<double> runningSums(const std::vector<double>& weights) {
  std::vector<double> sums;
  double sum = 0.0;
  for (double w : weights) sums.push_back(sum += w);
  return sums;
}

// Targets exactly on a running sum and one step either side are where an approximate bracket
// would go wrong; random ones exercise the decided path.
TEST(WeightedWalk, FindsWhatTheLiteralWalkFinds) {
  std::mt19937_64 random(7);
  const size_t n = 5000;
  std::vector<double> weights(n);
  WeightedWalk walk(n);
  // Weights of very different sizes (and zeros), so the double running sum rounds a lot.
  const auto randomWeight = [&] {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    return u < 0.1 ? 0.0 : std::ldexp(u, static_cast<int>(random() % 60) - 30);
  };
  const auto setRange = [&](size_t first, size_t count) {
    const auto span = walk.change(first, count);
    for (size_t i = 0; i < count; ++i) span[i] = weights[first + i] = randomWeight();
  };
  setRange(0, n);
  EXPECT_EQ(walk.total(), runningSums(weights).back());
  for (int round = 0; round < 200; ++round) {
    const size_t first = random() % n;
    setRange(first, std::min<size_t>(n - first, 1 + random() % 300));
    const auto sums = runningSums(weights);
    const double pick = sums[random() % n];
    const double total = sums.back();
    const double targets[] = {pick,
                              std::nextafter(pick, 0.0),
                              std::nextafter(pick, HUGE_VAL),
                              total * std::uniform_real_distribution<double>(0.0, 1.0)(random),
                              0.0,
                              total,
                              std::nextafter(total, HUGE_VAL)};
    for (double target : targets) {
      ASSERT_EQ(walk.find(target), literalWalk(weights, target))
          << "round " << round << " target " << target;
    }
  }
}

TEST(WeightedWalk, AllZeroWeightsStopAtPlaceZeroOnlyForZero) {
  WeightedWalk walk(10);
  walk.change(0, 10);
  EXPECT_EQ(walk.total(), 0.0);
  EXPECT_EQ(walk.find(0.0), 0u);
  EXPECT_EQ(walk.find(1e-300), 10u);
}

}  // namespace
}  // namespace squashling::clustering
