// "-256": reduces a picture in place to at most 256 distinct colours (alpha counted as part of a
// colour), choosing the palette by clustering when there are more, and mapping with an
// adaptive serpentine error diffusion plus a little seeded noise.
#pragma once

#include "image/planar_image.h"

namespace squashling {

// Distance scale of the diffusion on the 0-255 scale; 0 maps to the nearest colour without
// diffusion or noise. The driver passes this value.
inline constexpr float kDefaultDitherScale = 8.0f;

// Rewrites `image` in place. A clustering failure is absorbed; running out of memory for the
// quantizer's own arrays throws std::bad_alloc.
void quantizeImage(PlanarImage& image, float ditherScale);

}  // namespace squashling
