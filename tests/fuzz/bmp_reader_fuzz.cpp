// Feeds arbitrary bytes to the BMP reader; any crash, sanitizer report or leak is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/bmp_reader.h"
#include "touch_image.h"

namespace {

// The reader's real budget is the machine's memory; libFuzzer stops at 2 GB of RSS, so a small
// header claiming a legal but huge picture would be reported as a crash, and every large zero-
// filled picture costs time that finds nothing new. A small budget keeps each run around a
// millisecond and still exercises the refusal path; the inputs are at most a few KB anyway.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  squashling::PlanarImage image;
  const int result = squashling::readBmpFromMemory(std::span(data, size), image, kFuzzMaxPixels);
  if (result == squashling::kReadOk) squashling::fuzz::touchEverySample(image);
  return 0;
}
