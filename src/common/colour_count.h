// Counting the distinct colours of a picture, shared by the quantizer and the format decision.
#pragma once

#include <cstddef>

#include "image/planar_image.h"

namespace squashling {

// Walks the pixels in raster order and counts distinct colours (R, G, B and, with `withAlpha`,
// A), comparing samples for exact float equality. Returns the count, or limit + 1 as soon as a
// colour beyond the first `limit` ones appears. `withAlpha` requires an alpha plane.
size_t countDistinctColours(const PlanarImage& image, bool withAlpha, size_t limit);

}  // namespace squashling
