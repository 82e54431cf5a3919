// PNG reader through libpng: every colour type, bit depth and interlacing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/planar_image.h"
#include "image/read_result.h"

namespace squashling {

enum class PngReadMode {
  kStrict,    // any libpng error makes the file unreadable
  kTolerant,  // keep what libpng decoded before an error in the image data
};

// Reads the PNG file at `path` into `image` (expected empty). Returns kReadOk, kReadCannotOpen or
// kReadNotReadable (not a PNG, a libpng error in strict mode, memory exhausted, animated PNG).
// `allRowsRead`, when given, tells whether every row was decoded without an error: false after
// a tolerant read that kept what it got before a fault in the image data (later rows black).
int readPng(const std::string& path, PlanarImage& image, PngReadMode mode,
            bool* allRowsRead = nullptr);

// The same on a file already in memory.
int readPngFromMemory(std::span<const uint8_t> file, PlanarImage& image, PngReadMode mode,
                      bool* allRowsRead = nullptr);

}  // namespace squashling
