// k-means clustering of colour points with k-means++ seeding and fourth-power distances,
// accelerated by a kd-tree (the filtering algorithm), best of 8 runs.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace squashling {

// Thrown when clustering cannot run (k < 1, no points, or memory for its tree or buffers could
// not be obtained); carries the integer 1.
class ClusteringFailure : public std::runtime_error {
 public:
  ClusteringFailure() : std::runtime_error("clustering failed") {}
  int code() const { return 1; }
};

// n points of d coordinates (row-major) into k centres (k * d doubles) and one centre index per
// point. Returns the best run's cost. Throws ClusteringFailure.
double clusterColours(int32_t n, int32_t k, int32_t d, const double* points, double* centres,
                      int32_t* assignment);

}  // namespace squashling
