// Builds PNG files in memory through libpng's own writer, so tests can feed the reader any
// colour type, bit depth, interlacing and ancillary chunk without checking files in.
#pragma once

#include <cstdint>
#include <vector>

namespace squashling::test {

struct PngRecipe {
  uint32_t width = 1;
  uint32_t height = 1;
  int bitDepth = 8;
  int colourType = 2;  // PNG colour type: 0, 2, 3, 4 or 6
  bool interlaced = false;
  // Samples in file order, one entry per sample (palette index for type 3), row-major, not packed.
  std::vector<uint16_t> samples;
  std::vector<uint8_t> palette;       // RGB triples, colour type 3 only
  std::vector<uint8_t> paletteAlpha;  // tRNS for colour type 3
  bool hasTransparentColour = false;  // tRNS for colour types 0 and 2
  uint16_t transparentColour[3] = {0, 0, 0};
  bool hasPhys = false;
  uint32_t physX = 0, physY = 0;
  int physUnit = 1;
};

int channelsOf(int colourType);

std::vector<uint8_t> buildPng(const PngRecipe& recipe);

}  // namespace squashling::test
