#include "quantize/colour_clustering.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "common/random.h"

namespace squashling {
namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

bool isInvalidCentre(const std::vector<double>& centres, int index, int d) {
  for (int j = 0; j < d; ++j) {
    if (std::bit_cast<uint64_t>(centres[static_cast<size_t>(index * d + j)]) != kAllOnes)
      return false;
  }
  return true;
}

struct Result {
  std::vector<double> centres;
  std::vector<int32_t> assignment;
  double cost = 0.0;
};

Result cluster(const std::vector<double>& points, int32_t k, int32_t d, uint32_t seed = 25) {
  const auto n = static_cast<int32_t>(points.size() / static_cast<size_t>(d));
  Result r;
  r.centres.assign(static_cast<size_t>(k * d), -1.0);
  r.assignment.assign(static_cast<size_t>(n), -1);
  seedRandom(seed);
  r.cost = clusterColours(n, k, d, points, r.centres, r.assignment);
  return r;
}

TEST(ColourClustering, FailsWithCodeOneAndLeavesOutputsAlone) {
  struct Case {
    const char* what;
    int32_t n, k, d;
    std::vector<double> points;
  };
  const Case cases[] = {
      {"k = 0", 2, 0, 3, {1, 2, 3, 4, 5, 6}},
      {"k < 0", 2, -1, 3, {1, 2, 3, 4, 5, 6}},
      {"n = 0", 0, 4, 3, {}},
      {"five coordinates", 1, 1, 5, {1, 2, 3, 4, 5}},
      {"points shorter than n * d", 3, 1, 3, {1, 2, 3}},
      {"a NaN coordinate", 2, 1, 3, {1, 2, 3, 4, NAN, 6}},
      {"an infinite coordinate", 2, 1, 3, {1, 2, 3, 4, INFINITY, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> centres(16, 42.0);
    std::vector<int32_t> assignment(4, 7);
    try {
      clusterColours(c.n, c.k, c.d, c.points, centres, assignment);
      ADD_FAILURE() << "no failure";
    } catch (const ClusteringFailure& failure) {
      EXPECT_EQ(failure.code(), 1);
    }
    EXPECT_EQ(centres, std::vector<double>(16, 42.0));
    EXPECT_EQ(assignment, std::vector<int32_t>(4, 7));
  }
}

// Every weight is 0, so the seeding picks the same point k times; the first step gives every
// point to centre 0 and the others end empty.
TEST(ColourClustering, IdenticalPointsGiveOneCentreAndInvalidRest) {
  std::vector<double> points;
  for (int i = 0; i < 50; ++i) points.insert(points.end(), {10.0, 20.0, 30.0});
  const Result r = cluster(points, 4, 3);
  EXPECT_EQ(r.centres[0], 10.0);
  EXPECT_EQ(r.centres[1], 20.0);
  EXPECT_EQ(r.centres[2], 30.0);
  for (int c = 1; c < 4; ++c) EXPECT_TRUE(isInvalidCentre(r.centres, c, 3)) << "centre " << c;
  EXPECT_EQ(r.assignment, std::vector<int32_t>(50, 0));
  EXPECT_EQ(r.cost, 0.0);
}

// Once every distinct point is a centre the remaining picks repeat place 0 and come back empty:
// the valid centres are exactly the distinct points, and each point goes to its own colour.
TEST(ColourClustering, FewerDistinctPointsThanClustersKeepsEachPoint) {
  const double distinct[5][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 90, 90}};
  std::vector<double> points;
  for (int i = 0; i < 40; ++i)
    points.insert(points.end(), distinct[(i * 3) % 5], distinct[(i * 3) % 5] + 3);
  const Result r = cluster(points, 16, 3);
  std::set<std::vector<double>> valid;
  for (int c = 0; c < 16; ++c) {
    if (isInvalidCentre(r.centres, c, 3)) continue;
    valid.insert({r.centres.begin() + c * 3, r.centres.begin() + c * 3 + 3});
  }
  EXPECT_EQ(valid.size(), 5u);
  for (const auto& p : distinct) EXPECT_EQ(valid.count({p[0], p[1], p[2]}), 1u);
  for (size_t i = 0; i < r.assignment.size(); ++i) {
    const auto c = static_cast<size_t>(r.assignment[i]) * 3;
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(r.centres[c + j], points[i * 3 + j]);
  }
}

// The run's cost is the tree's estimate, count * dist4(mean, centre) + spread, which for fourth
// powers is not the sum over the points. One-dimensional points {0, 1, 2, 100}: the root splits
// at 50, the cell {0, 1, 2} at 1 into {0} and {1, 2}. Spread of {1, 2}: 2 * 0.5^4 = 0.125;
// spread of {0, 1, 2} around its mean 1: 1 * 1^4 + (2 * 0.5^4 + 0.125) = 1.25. With the clusters
// {0, 1, 2} and {100} the cost is 3 * 0 + 1.25, while the points' own sum would be 1 + 0 + 1 = 2.
TEST(ColourClustering, CostIsTheTreeEstimate) {
  const Result r = cluster({0.0, 1.0, 2.0, 100.0}, 2, 1);
  EXPECT_EQ(r.cost, 1.25);
  EXPECT_EQ(r.assignment[0], r.assignment[1]);
  EXPECT_EQ(r.assignment[1], r.assignment[2]);
  EXPECT_NE(r.assignment[2], r.assignment[3]);
  EXPECT_DOUBLE_EQ(r.centres[static_cast<size_t>(r.assignment[0])], 1.0);
  EXPECT_EQ(r.centres[static_cast<size_t>(r.assignment[3])], 100.0);
}

// The corners of a square, (0,0), (2,0), (0,2), (2,2), into two clusters. From seed 25 the first
// run seeds (0,2) then (2,0) and ends with the left and right pairs; runs 3 and 8 seed (2,2),(2,0)
// and (0,0),(0,2) and end with the top and bottom pairs. Both partitions cost exactly 4 (two
// cells with spread 2, or four leaves at distance 1), so the first run must stay the best.
TEST(ColourClustering, EqualCostKeepsTheEarlierRun) {
  const Result r = cluster({0, 0, 2, 0, 0, 2, 2, 2}, 2, 2);
  EXPECT_EQ(r.cost, 4.0);
  EXPECT_EQ(r.centres, (std::vector<double>{0, 1, 2, 1}));
  EXPECT_EQ(r.assignment, (std::vector<int32_t>{0, 1, 0, 1}));
}

TEST(ColourClustering, SameStateGivesSameCentres) {
  std::vector<double> points;
  for (int i = 0; i < 3000; ++i) {
    points.insert(points.end(),
                  {static_cast<double>((i * 37) % 256), static_cast<double>((i * 91) % 251),
                   static_cast<double>((i * i) % 199), static_cast<double>((i * 13) % 256)});
  }
  const Result a = cluster(points, 16, 4);
  seedRandom(99);  // whatever ran before, the same state gives the same result
  const Result b = cluster(points, 16, 4);
  EXPECT_EQ(std::memcmp(a.centres.data(), b.centres.data(), a.centres.size() * sizeof(double)), 0);
  EXPECT_EQ(a.assignment, b.assignment);
  EXPECT_EQ(a.cost, b.cost);
}

// Well separated groups end in separate clusters whatever the seeding, each centre at its
// group's mean.
TEST(ColourClustering, SeparatedGroupsGetTheirMeans) {
  std::vector<double> points;
  const double groups[3][3] = {{10, 10, 10}, {200, 20, 20}, {20, 200, 120}};
  for (int i = 0; i < 300; ++i) {
    const double* g = groups[i % 3];
    const double offset = (i / 3) % 2 == 0 ? -1.0 : 1.0;  // two points per group, mean = g
    points.insert(points.end(), {g[0] + offset, g[1], g[2] - offset});
  }
  const Result r = cluster(points, 3, 3);
  std::set<std::vector<double>> centres;
  for (int c = 0; c < 3; ++c)
    centres.insert({r.centres.begin() + c * 3, r.centres.begin() + c * 3 + 3});
  for (const auto& g : groups) EXPECT_EQ(centres.count({g[0], g[1], g[2]}), 1u);
  for (int i = 3; i < 300; ++i)
    EXPECT_EQ(r.assignment[static_cast<size_t>(i)], r.assignment[static_cast<size_t>(i % 3)]);
}

}  // namespace
}  // namespace squashling
