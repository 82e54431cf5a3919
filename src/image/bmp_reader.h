// Reader for uncompressed Windows bitmaps: 1, 4, 8, 24 and 32 bits per pixel, rows stored
// bottom-up or (negative height) top-down, any information header of 40 bytes or more. The image
// never gets an alpha plane; the fourth byte of a 32-bit pixel is unused. A file shorter than its
// header claims is read as far as it goes, the rest being palette entry 0 or black.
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

// The same with an explicit pixel budget in place of maxImagePixels(): a header claiming more
// than `maxPixels` pixels is refused with kReadNotReadable before anything is allocated. The fuzz
// target uses a small budget so that huge (but legal) headers do not exhaust its memory limit.
int readBmpFromMemory(std::span<const uint8_t> file, PlanarImage& image, uint64_t maxPixels);

}  // namespace squashling
