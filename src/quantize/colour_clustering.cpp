#include "quantize/colour_clustering.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "quantize/background_task.h"
#include "quantize/colour_tree.h"
#include "quantize/kmeans_seeding.h"
#include "quantize/lloyd_steps.h"

namespace squashling {
namespace clustering {
namespace {

constexpr int kRuns = 8;
// Coordinates beyond this magnitude are refused: their fourth powers, summed over every point,
// could overflow to infinity, and an infinite total would stall the seeding's weighted walk.
constexpr double kMaxCoordinate = 1e30;
constexpr int kMaxDimensions = 4;
// Absolute slack of the seeding's reach test, in units of the largest coordinate magnitude.
constexpr double kReachMarginScale = 0x1p-30;

double largestMagnitude(std::span<const double> values) {
  double largest = 0.0;
  for (const double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// The 8 runs over one tree. Writes the best run's centres and assignment and returns its cost;
// an equal cost keeps the earlier run. The best run gets one more Lloyd step that records the
// assignment (and moves the centres once more) before its centres are copied out.
//
// Run r's Lloyd steps go to a second thread while this thread seeds run r + 1. The seeding
// draws from the random generator, which belongs to this thread, and the steps draw nothing;
// both only read the tree. So the draws come in the same order and every result is the one a
// single thread would get.
template <size_t D>
double runAll(const ColourTree<D>& tree, int32_t k, double reachMargin, std::span<double> out,
              std::span<int32_t> assignment) {
  Seeding<D> seeding(tree, k, reachMargin);
  LloydSteps<D> lloyd(tree, k);
  std::vector<Vec<D>> current;
  std::vector<Vec<D>> next;
  seeding.seed(next);
  bool haveBest = false;
  double bestCost = 0.0;
  for (int r = 0; r < kRuns; ++r) {
    std::swap(current, next);
    double cost = 0.0;
    BackgroundTask steps([&] { cost = lloyd.converge(current); });
    if (r + 1 < kRuns) seeding.seed(next);
    steps.join();
    if (haveBest && !(cost < bestCost)) continue;
    haveBest = true;
    bestCost = cost;
    lloyd.step(current, assignment);
    for (size_t c = 0; c < current.size(); ++c) {
      for (size_t j = 0; j < D; ++j) out[c * D + j] = current[c][j];
    }
  }
  return bestCost;
}

bool acceptableCoordinates(std::span<const double> points) {
  return std::all_of(points.begin(), points.end(),
                     [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; });
}

template <size_t D>
double clusterIn(int32_t n, int32_t k, std::span<const double> points, std::span<double> centres,
                 std::span<int32_t> assignment) {
  const ColourTree<D> tree(points, n);
  return runAll(tree, k, kReachMarginScale * largestMagnitude(points), centres, assignment);
}

}  // namespace
}  // namespace clustering

double clusterColours(int32_t n, int32_t k, int32_t d, std::span<const double> points,
                      std::span<double> centres, std::span<int32_t> assignment) {
  if (k < 1) throw ClusteringFailure();
  if (n < 1 || d < 1 || d > clustering::kMaxDimensions) throw ClusteringFailure();
  const auto pointValues = static_cast<size_t>(n) * static_cast<size_t>(d);
  if (points.size() < pointValues || assignment.size() < static_cast<size_t>(n) ||
      centres.size() < static_cast<size_t>(k) * static_cast<size_t>(d)) {
    throw ClusteringFailure();
  }
  points = points.first(pointValues);
  if (!clustering::acceptableCoordinates(points)) throw ClusteringFailure();
  try {
    switch (d) {
      case 1:
        return clustering::clusterIn<1>(n, k, points, centres, assignment);
      case 2:
        return clustering::clusterIn<2>(n, k, points, centres, assignment);
      case 3:
        return clustering::clusterIn<3>(n, k, points, centres, assignment);
      default:
        return clustering::clusterIn<4>(n, k, points, centres, assignment);
    }
  } catch (const std::bad_alloc&) {
    throw ClusteringFailure();
  } catch (const std::length_error&) {
    throw ClusteringFailure();
  }
}

}  // namespace squashling
