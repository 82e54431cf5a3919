// Feeds arbitrary bytes to the image loader through a real file, so the extension rule and the
// fallbacks between the readers are fuzzed together. The last byte picks the file's name (its
// low two bits: .png, .bmp, .txt or no extension); the bytes before it are the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/image_loader.h"
#include "touch_image.h"

namespace {

// Small pictures only: a header claiming a legal but huge picture would spend the fuzzer's memory
// limit and time on zero-filled rows that find nothing new.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 16;
const char* const kNames[] = {"input.png", "input.bmp", "input.txt", "input"};

// One scratch directory per process, removed at exit.
const std::string& scratchDirectory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/squashling-loader-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    std::atexit([] { rmdir(scratchDirectory().c_str()); });
    return std::string(made);
  }();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  squashling::capImagePixels(kFuzzMaxPixels);
  const std::string path = scratchDirectory() + "/" + kNames[data[size - 1] & 3];
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size - 1, file) == size - 1;
  std::fclose(file);
  if (written) {
    squashling::PlanarImage image;
    try {
      if (squashling::loadImage(path, image) == squashling::kLoadOk) {
        squashling::fuzz::touchEverySample(image);
      }
    } catch (const std::bad_alloc&) {
      // the driver ends just this file on memory exhaustion; so does the fuzz target
    }
  }
  unlink(path.c_str());
  return 0;
}
