#include "quantize/palette_quantizer.h"

namespace squashling {

// Placeholder until the quantizer lands: leaves the image as it is.
void quantizeImage(PlanarImage&, float) {}

}  // namespace squashling
