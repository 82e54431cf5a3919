#include "driver/image_loader.h"

#include "image/bmp_reader.h"
#include "image/png_reader.h"
#include "platform/file_ops.h"

namespace squashling {
namespace {

// The lower-cased text after the last '.' of `path`, ignoring a '.' in the first position;
// "" when there is none. Only A-Z are lowered, so the result never depends on the locale.
std::string lowerExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string();
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// A reader expects an empty image, and a failed one may leave planes or source facts behind.
void clearImage(PlanarImage& image) {
  image.reset();
  image.sourceBitDepth = 0;
  image.sourceIsGrey = false;
  image.resolutionX = 0;
  image.resolutionY = 0;
}

bool readsAs(int result, PlanarImage& image) {
  if (result == kReadOk) return true;
  clearImage(image);
  return false;
}

}  // namespace

int loadImage(const std::string& path, PlanarImage& image, bool* allRowsRead) {
  if (allRowsRead != nullptr) *allRowsRead = true;
  if (!isReadableFile(path)) return kLoadCannotOpen;
  const std::string extension = lowerExtension(path);
  if (extension == "bmp" && readsAs(readBmp(path, image), image)) return kLoadOk;
  if (extension == "png" && readsAs(readPng(path, image, PngReadMode::kStrict), image)) {
    return kLoadOk;
  }
  if (readsAs(readBmp(path, image), image)) return kLoadOk;
  if (readsAs(readPng(path, image, PngReadMode::kTolerant, allRowsRead), image)) return kLoadOk;
  return kLoadNotReadable;
}

}  // namespace squashling
