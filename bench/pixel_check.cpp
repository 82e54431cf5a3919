// Usage: squashling_pixel_check ORIGINAL.png RESULT.png [...pairs]
// Exit 0 when every pair shows the same pixels: samples are compared on a 16-bit scale (so a
// lossless 16-to-8-bit reduction by another tool still matches), and the colour of a pixel that
// is fully transparent in both files does not count. Prints each differing pair.
#include <cmath>
#include <cstdio>
#include <exception>

#include "support/png_decode.h"

namespace {

// A decoded sample on the 16-bit scale: 8-bit files widen by 257, 16-bit ones are exact.
long wide(float sample, int bitDepth) {
  return bitDepth == 16 ? std::lround(sample * 256.0f) : std::lround(sample) * 257;
}

bool samePixels(const squashling::test::DecodedPng& a, const squashling::test::DecodedPng& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (size_t p = 0; p < a.rgba.size(); p += 4) {
    const long alphaA = wide(a.rgba[p + 3], a.bitDepth), alphaB = wide(b.rgba[p + 3], b.bitDepth);
    if (alphaA != alphaB) return false;
    if (alphaA == 0) continue;
    for (size_t c = 0; c < 3; ++c) {
      if (wide(a.rgba[p + c], a.bitDepth) != wide(b.rgba[p + c], b.bitDepth)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    try {
      if (!samePixels(squashling::test::decodePngFile(argv[i]), squashling::test::decodePngFile(argv[i + 1]))) {
        std::printf("DIFFERENT %s %s\n", argv[i], argv[i + 1]);
        ++failures;
      }
    } catch (const std::exception& e) {
      std::printf("UNREADABLE %s %s: %s\n", argv[i], argv[i + 1], e.what());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
