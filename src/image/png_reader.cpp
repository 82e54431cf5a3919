#include "image/png_reader.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "platform/byte_order.h"

namespace squashling {
namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kChunkHeaderBytes = 8;  // length and type
constexpr size_t kChunkCrcBytes = 4;
constexpr float kSixteenBitScale = 0.00390625f;  // 1/256: the low byte becomes the fraction

// Ancillary chunks that never reach the output and do not change the decoded pixels. libpng
// skips their data unread instead of allocating a buffer of whatever length the file claims
// (a damaged text chunk could otherwise cost gigabytes before the file proves too short).
constexpr png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
                                      "sCAL\0sBIT\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr int kIgnoredChunkCount = 16;

// libpng reports errors through this exception; it leaves libpng by unwinding (Debian's
// libpng is built with unwind tables), so no longjmp ever skips a destructor.
struct PngLibraryError {};

[[noreturn]] void throwLibraryError(png_structp, png_const_charp) { throw PngLibraryError(); }
void ignoreWarning(png_structp, png_const_charp) {}

struct MemorySource {
  std::span<const uint8_t> data;
  size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (source->data.size() - source->offset < length) png_error(png, "unexpected end of file");
  std::memcpy(out, source->data.data() + source->offset, length);
  source->offset += length;
}

// Owns libpng's read structure and both info structures.
class PngReadHandles {
 public:
  PngReadHandles() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throwLibraryError, ignoreWarning);
    if (png_ == nullptr) return;
    info_ = png_create_info_struct(png_);
    endInfo_ = png_create_info_struct(png_);
  }
  ~PngReadHandles() { png_destroy_read_struct(&png_, &info_, &endInfo_); }
  PngReadHandles(const PngReadHandles&) = delete;
  PngReadHandles& operator=(const PngReadHandles&) = delete;

  bool valid() const { return png_ != nullptr && info_ != nullptr && endInfo_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  png_infop endInfo() const { return endInfo_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_infop endInfo_ = nullptr;
};

// What a walk over the chunk headers tells before libpng starts: whether the file is an animated
// PNG, and how many bytes of image data it holds at most.
struct ChunkSurvey {
  bool animated = false;
  uint64_t imageDataBytes = 0;
};

// An animated PNG announces itself with an acTL chunk before the first IDAT. Re-encoding only
// its default image would silently drop the animation, so such files are not read.
ChunkSurvey surveyChunks(std::span<const uint8_t> file) {
  ChunkSurvey survey;
  size_t offset = kPngSignature.size();
  while (file.size() - offset >= kChunkHeaderBytes) {
    const uint32_t length = loadBe32(file.subspan(offset).first<4>());
    const auto type = file.subspan(offset + 4, 4);
    const uint64_t available = file.size() - offset - kChunkHeaderBytes;
    if (std::memcmp(type.data(), "acTL", 4) == 0 && survey.imageDataBytes == 0) survey.animated = true;
    if (std::memcmp(type.data(), "IDAT", 4) == 0) survey.imageDataBytes += std::min<uint64_t>(length, available);
    if (std::memcmp(type.data(), "IEND", 4) == 0) break;
    const uint64_t next = offset + uint64_t{kChunkHeaderBytes} + length + kChunkCrcBytes;
    if (next > file.size()) break;
    offset = static_cast<size_t>(next);
  }
  return survey;
}

// Deflate expands at most about 1032 times (a 258-byte match in under 2 bits), so this many
// bytes of image data can hold at most that much raw data; the slack covers block headers.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 4096;

// Whether the image data can hold what the header asks for: all of it in the strict mode, at
// least half of it in the tolerant one (which keeps what a damaged file still has). A few bytes
// claiming a huge picture are refused before gigabytes are allocated for rows that could never
// be filled; a picture that is really this large compresses into proportionally many bytes.
bool imageDataIsPlausible(png_structp png, png_infop info, uint64_t imageDataBytes, PngReadMode mode) {
  const uint64_t bitsPerPixel = uint64_t{png_get_bit_depth(png, info)} * png_get_channels(png, info);
  const uint64_t rowBytes = (png_get_image_width(png, info) * bitsPerPixel + 7) / 8 + 1;
  const uint64_t wholeImage = rowBytes * png_get_image_height(png, info);
  const uint64_t needed = mode == PngReadMode::kStrict ? wholeImage : wholeImage / 2;
  return imageDataBytes * kMaxInflateRatio + kInflateSlack >= needed;
}

// Converts libpng's expanded rows into the float planes; `bytes` is the byte depth (1 or 2).
void convertRows(const std::vector<png_bytep>& rows, int colourType, int bytes, PlanarImage& image) {
  const bool grey = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool alpha = colourType == PNG_COLOR_TYPE_GRAY_ALPHA || colourType == PNG_COLOR_TYPE_RGB_ALPHA;
  const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
  const auto sample = [bytes](const uint8_t* p) {
    return bytes == 2 ? static_cast<float>((p[0] << 8) | p[1]) * kSixteenBitScale
                      : static_cast<float>(p[0]);
  };
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = rows[static_cast<size_t>(y)];
    for (int32_t x = 0; x < image.width; ++x, p += channels * bytes) {
      const float first = sample(p);
      image.rowsR[y][x] = first;
      image.rowsG[y][x] = grey ? first : sample(p + bytes);
      image.rowsB[y][x] = grey ? first : sample(p + 2 * bytes);
      if (alpha) image.rowsA[y][x] = sample(p + (channels - 1) * bytes);
    }
  }
}

int decode(std::span<const uint8_t> file, uint64_t imageDataBytes, PlanarImage& image, PngReadMode mode,
           bool& allRowsRead) {
  PngReadHandles handles;
  if (!handles.valid()) return kReadNotReadable;
  png_structp png = handles.png();
  png_infop info = handles.info();
  MemorySource source{file, kPngSignature.size()};

  try {
    png_set_read_fn(png, &source, readFromMemory);
    png_set_sig_bytes(png, static_cast<int>(kPngSignature.size()));
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
    png_read_info(png, info);
  } catch (const PngLibraryError&) {
    return kReadNotReadable;  // no rows exist yet, so even the tolerant mode has nothing to keep
  }

  const uint64_t pixels = uint64_t{png_get_image_width(png, info)} * png_get_image_height(png, info);
  if (pixels > maxImagePixels()) return kReadNotReadable;
  if (!imageDataIsPlausible(png, info, imageDataBytes, mode)) return kReadNotReadable;

  std::vector<uint8_t> pixelBytes;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  try {
    png_set_expand(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Zero-filled, so rows a damaged file never delivers read as black in the tolerant mode.
    pixelBytes.assign(rowBytes * height, 0);
    rows.resize(height);
    for (size_t y = 0; y < height; ++y) rows[y] = pixelBytes.data() + y * rowBytes;
  } catch (const PngLibraryError&) {
    return kReadNotReadable;
  }

  try {
    png_read_image(png, rows.data());
  } catch (const PngLibraryError&) {
    if (mode == PngReadMode::kStrict) return kReadNotReadable;
    allRowsRead = false;
  }
  if (allRowsRead) {
    try {
      png_read_end(png, handles.endInfo());
    } catch (const PngLibraryError&) {
      // A fault after the image data (a missing end chunk, say) costs no pixels.
      if (mode == PngReadMode::kStrict) return kReadNotReadable;
    }
  }

  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_valid(png, info, PNG_INFO_pHYs) != 0) png_get_pHYs(png, info, &resX, &resY, &unit);

  const bool withAlpha = colourType == PNG_COLOR_TYPE_GRAY_ALPHA || colourType == PNG_COLOR_TYPE_RGB_ALPHA;
  image.allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), withAlpha);
  image.resolutionX = resX;
  image.resolutionY = resY;
  convertRows(rows, colourType, bitDepth == 16 ? 2 : 1, image);
  image.sourceBitDepth = bitDepth == 16 ? 16 : 8;
  image.sourceIsGrey = colourType == PNG_COLOR_TYPE_GRAY;
  return kReadOk;
}

int readPngComplete(std::span<const uint8_t> file, PlanarImage& image, PngReadMode mode,
                    bool& complete) {
  if (file.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin())) {
    return kReadNotReadable;
  }
  const ChunkSurvey survey = surveyChunks(file);
  if (survey.animated) return kReadNotReadable;
  try {
    return decode(file, survey.imageDataBytes, image, mode, complete);
  } catch (const std::bad_alloc&) {
    return kReadNotReadable;
  }
}

}  // namespace

int readPngFromMemory(std::span<const uint8_t> file, PlanarImage& image, PngReadMode mode,
                      bool* allRowsRead) {
  bool complete = true;
  const int result = readPngComplete(file, image, mode, complete);
  if (allRowsRead != nullptr) *allRowsRead = result == kReadOk && complete;
  return result;
}

int readPng(const std::string& path, PlanarImage& image, PngReadMode mode, bool* allRowsRead) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kReadCannotOpen;
  std::vector<uint8_t> file;
  try {
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::bad_alloc&) {
    return kReadNotReadable;
  }
  // A read error (a directory, an I/O fault) leaves a short buffer that the signature or
  // libpng then refuses.
  return readPngFromMemory(file, image, mode, allRowsRead);
}

}  // namespace squashling
