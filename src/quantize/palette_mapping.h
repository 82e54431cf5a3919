// Mapping the pixels of a picture to palette entries: the plain nearest-entry mapping, and the
// adaptive serpentine error diffusion with a little seeded noise.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quantize/palette_search.h"

namespace squashling::quantize {

// Index given to the transparent pixels of a binary-alpha picture.
inline constexpr int32_t kTransparentIndex = 255;

// The picture as the mappings see it: planes of width * height floats in raster order.
struct MappingPlanes {
  // R, G, B and, with graded alpha, A: the coordinates that are matched against the palette.
  std::array<float*, 4> channels{};
  int dims = 3;
  // With binary alpha, the normalised alpha plane (0 or 255): pixels whose alpha is not 255 get
  // kTransparentIndex and take no part in the matching. Null otherwise.
  const float* binaryAlpha = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

// Every pixel gets its nearest entry; the planes are not changed.
void mapPlain(const MappingPlanes& planes, const PaletteSearch& palette,
              std::span<int32_t> indices);

// Floyd-Steinberg diffusion in serpentine order (row 0 and every even row right to left), with
// the diffusion factor lowered at edges, noise drawn from randomDraw(), and errors larger than
// `ditherScale` (a colour distance on the 0-255 scale, > 0) shrunk. The planes end holding the
// working values (samples plus received error and noise); only indices matter afterwards.
// `entry0` is the colour of entry 0 (R, G, B), which transparent pixels take while diffusing.
void mapDithered(const MappingPlanes& planes, const PaletteSearch& palette,
                 const std::array<float, 3>& entry0, float ditherScale, std::span<int32_t> indices);

}  // namespace squashling::quantize
