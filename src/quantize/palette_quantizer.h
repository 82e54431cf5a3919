// "-256": reduces a picture in place to at most 256 distinct colours (alpha counted as part of a
// colour). A picture that already has at most 256 colours keeps them exactly; otherwise the
// palette comes from clustering the pixel colours, and the pixels are mapped to it with an
// adaptive serpentine error diffusion plus a little seeded noise, so equal input gives equal
// output.
#pragma once

#include "image/planar_image.h"

namespace squashling {

// Distance scale of the diffusion on the 0-255 scale; 0 maps to the nearest colour without
// diffusion or noise. The driver passes this value.
inline constexpr float kDefaultDitherScale = 8.0f;

// Rewrites `image` in place; an empty image is left as it is. Afterwards every pixel holds a
// palette colour with integer samples in 0..255, except the colour of fully transparent pixels
// of a picture whose alpha is two-level (0 or 255 after rounding by at most 0.5), which may be
// the unset value -2000. A clustering failure is absorbed. Running out of memory for the
// quantizer's own arrays throws std::bad_alloc; the picture is then untouched, or at most has
// its alpha normalised.
void quantizeImage(PlanarImage& image, float ditherScale);

}  // namespace squashling
