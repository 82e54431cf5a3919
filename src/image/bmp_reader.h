// Reader for uncompressed Windows bitmaps (1, 4, 8, 24 and 32 bits per pixel).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/planar_image.h"
#include "image/read_result.h"

namespace squashling {

// Reads the BMP file at `path` into `image` (expected empty). Returns kReadOk, kReadCannotOpen
// (cannot be opened, or shorter than the 14-byte file header) or kReadNotReadable.
int readBmp(const std::string& path, PlanarImage& image);

// The same on a file already in memory.
int readBmpFromMemory(std::span<const uint8_t> file, PlanarImage& image);

}  // namespace squashling
