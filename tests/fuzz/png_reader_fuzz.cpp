// Feeds arbitrary bytes to the PNG reader. The last byte chooses the reading mode (its lowest
// bit set: tolerant), so one target covers both the strict first attempt and the tolerant last
// one; the bytes before it are the file.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/png_reader.h"
#include "platform/byte_order.h"
#include "touch_image.h"

namespace {

constexpr size_t kSignatureBytes = 8;
constexpr size_t kChunkOverheadBytes = 12;  // length, type, CRC

// libpng stops at the first critical chunk whose CRC is wrong, so nearly every random mutation
// would end there. Rewriting the CRC of each complete chunk lets mutations reach the sizes and
// the image data instead.
void fixChunkCrcs(std::span<uint8_t> file) {
  size_t offset = kSignatureBytes;
  while (file.size() - offset >= kChunkOverheadBytes) {
    const uint32_t length = squashling::loadBe32(file.subspan(offset).first<4>());
    if (length > file.size() - offset - kChunkOverheadBytes) return;
    const auto typeAndData = file.subspan(offset + 4, 4 + length);
    const auto crc =
        static_cast<uint32_t>(crc32(0, typeAndData.data(), static_cast<uInt>(typeAndData.size())));
    uint8_t* out = file.data() + offset + 8 + length;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    offset += kChunkOverheadBytes + length;
  }
}

}  // namespace

// Provided by libFuzzer; weak so that the replay build links without it.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size,
                                                         size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (size > kSignatureBytes) fixChunkCrcs(std::span(data, size - 1));
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto mode = (data[size - 1] & 1) != 0 ? squashling::PngReadMode::kTolerant
                                              : squashling::PngReadMode::kStrict;
  squashling::PlanarImage image;
  const int result = squashling::readPngFromMemory(std::span(data, size - 1), image, mode);
  if (result == squashling::kReadOk) squashling::fuzz::touchEverySample(image);
  return 0;
}
