#include "image/bmp_reader.h"

namespace squashling {

// Placeholder until BMP decoding lands: refuses every file, which is the reader's real answer
// for anything that is not a BMP file.
int readBmp(const std::string&, PlanarImage&) { return kReadNotReadable; }

int readBmpFromMemory(std::span<const uint8_t>, PlanarImage&) { return kReadNotReadable; }

}  // namespace squashling
