#include "quantize/colour_clustering.h"

namespace squashling {

// Placeholder until clustering lands.
double clusterColours(int32_t, int32_t, int32_t, const double*, double*, int32_t*) {
  throw ClusteringFailure();
}

}  // namespace squashling
