// k-means clustering of colour points: k-means++ seeding, then Lloyd iterations accelerated by a
// kd-tree (the filtering algorithm), repeated over 8 runs, keeping the run of lowest cost. Every
// distance and cost uses the sum of the fourth powers of the coordinate differences instead of
// the squared Euclidean distance; centres still move to the arithmetic mean of their points.
// Random numbers come from randomDraw() on the calling thread, so equal inputs and generator
// state give equal centres. One run's Lloyd steps overlap the next run's seeding on a second
// thread, which changes nothing in the results.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

namespace squashling {

// Thrown when clustering cannot run; carries the integer 1. Causes: k < 1, no points, memory for
// the tree or the working buffers could not be obtained, or input outside what the clustering
// handles (d outside 1..4, arrays shorter than n, k and d ask for, a coordinate that is not a
// finite number within +-1e30).
class ClusteringFailure : public std::runtime_error {
 public:
  ClusteringFailure() : std::runtime_error("clustering failed") {}
  int code() const { return 1; }
};

// Clusters n points of d coordinates (`points`, row-major, at least n * d values) into k
// centres. Writes the best run's k centres to `centres` (k * d values; a centre that ended with
// no points is invalid: every byte 0xFF, so each coordinate is a NaN) and each point's centre
// index to `assignment` (n values), and returns the best run's cost. On failure the outputs hold
// what the last best run wrote, or are untouched when no run completed. Throws ClusteringFailure.
double clusterColours(int32_t n, int32_t k, int32_t d, std::span<const double> points,
                      std::span<double> centres, std::span<int32_t> assignment);

}  // namespace squashling
