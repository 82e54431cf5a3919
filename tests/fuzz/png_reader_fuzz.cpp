// Feeds arbitrary bytes to the PNG reader. The last byte chooses the reading mode (its lowest
// bit set: tolerant), so one target covers both the strict first attempt and the tolerant last
// one; the bytes before it are the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/png_reader.h"
#include "touch_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto mode = (data[size - 1] & 1) != 0 ? squashling::PngReadMode::kTolerant
                                              : squashling::PngReadMode::kStrict;
  squashling::PlanarImage image;
  const int result = squashling::readPngFromMemory(std::span(data, size - 1), image, mode);
  if (result == squashling::kReadOk) squashling::fuzz::touchEverySample(image);
  return 0;
}
