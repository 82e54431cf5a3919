#include "image/png_reader.h"

namespace squashling {

int readPng(const std::string&, PlanarImage&, PngReadMode) { return kReadNotReadable; }
int readPngFromMemory(std::span<const uint8_t>, PlanarImage&, PngReadMode) { return kReadNotReadable; }

}  // namespace squashling
