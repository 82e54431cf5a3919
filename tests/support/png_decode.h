// Decodes a PNG with libpng's own transforms into RGBA on the planar image's 0-255 float scale
// (an 8-bit sample b becomes b, a 16-bit sample w becomes w / 256; no alpha means 255). This is
// the independent judge of every lossless test: it shares no code with our reader or writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "image/planar_image.h"

namespace squashling::test {

struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;    // as stored in IHDR
  int colourType = 0;  // as stored in IHDR
  bool interlaced = false;
  bool hasAlpha = false;  // colour type 4 or 6, or a tRNS chunk
  std::vector<float> rgba;  // 4 samples per pixel, row-major
};

// Throws std::runtime_error when libpng refuses the data.
DecodedPng decodePng(std::span<const uint8_t> data);
DecodedPng decodePngFile(const std::filesystem::path& path);

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);

// Empty when the pixels are identical, else a description of the first difference. Where either
// side has no alpha channel, the other side's alpha must be opaque (255, or 65535 / 256).
// With `hiddenColourFree`, the colour of a pixel that is fully transparent on both sides does not
// count: the encoder may recolour such pixels (they are invisible) to shrink the palette.
std::string comparePixels(const DecodedPng& decoded, const PlanarImage& image,
                          bool hiddenColourFree = false);
std::string comparePixels(const DecodedPng& a, const DecodedPng& b, bool hiddenColourFree = false);

// Fills `image` from a decoded PNG (alpha plane only when the PNG has alpha of any kind).
void toPlanarImage(const DecodedPng& decoded, PlanarImage& image);

}  // namespace squashling::test
