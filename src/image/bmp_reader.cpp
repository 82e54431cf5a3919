#include "image/bmp_reader.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "platform/byte_order.h"

namespace squashling {
namespace {

// File header: 'B' 'M', file size, two reserved words, offset of the pixel rows.
constexpr size_t kFileHeaderSize = 14;
constexpr uint16_t kBmpType = 0x4D42;  // the bytes 'B', 'M' read little-endian
constexpr size_t kPixelOffsetAt = 10;
// Information header fields, counted from the start of the file. The 108- and 124-byte header
// versions begin with the same 40 bytes.
constexpr size_t kInfoHeaderMinSize = 40;
constexpr size_t kInfoSizeAt = 14;
constexpr size_t kWidthAt = 18;
constexpr size_t kHeightAt = 22;
constexpr size_t kBitsPerPixelAt = 28;
constexpr size_t kCompressionAt = 30;
constexpr uint32_t kCompressionNone = 0;  // BI_RGB; run-length and bit-field files are refused

// Palette images carry up to 256 entries of blue, green, red and one unused byte.
constexpr size_t kPaletteEntryBytes = 4;
constexpr size_t kPaletteBytes = 256 * kPaletteEntryBytes;
constexpr int kMaxPaletteBits = 8;
// Stored rows are padded to a multiple of this many bytes.
constexpr uint64_t kRowAlignment = 4;

using Palette = std::array<uint8_t, kPaletteBytes>;

struct BmpHeader {
  uint32_t pixelOffset = 0;
  uint32_t infoSize = 0;
  int32_t width = 0;
  int32_t rows = 0;      // |height|
  bool topDown = false;  // a negative height stores the top row first
  int bitsPerPixel = 0;
  uint64_t rowLength = 0;  // bytes per stored row, padding included
};

bool isSupportedDepth(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

uint16_t le16At(std::span<const uint8_t> file, size_t offset) {
  return loadLe16(file.subspan(offset).first<2>());
}
uint32_t le32At(std::span<const uint8_t> file, size_t offset) {
  return loadLe32(file.subspan(offset).first<4>());
}

// The bytes of the file from `offset` on, at most `length` of them; empty past the end. Offsets
// are 64-bit so that a huge offset from a damaged header cannot wrap around.
std::span<const uint8_t> clippedRange(std::span<const uint8_t> file, uint64_t offset,
                                      uint64_t length) {
  if (offset >= file.size()) return {};
  const uint64_t available = file.size() - offset;
  return file.subspan(static_cast<size_t>(offset),
                      static_cast<size_t>(std::min(available, length)));
}

// Validates the two headers of a file at least kFileHeaderSize + kInfoHeaderMinSize bytes long.
// Every size that the pixel loop uses is checked here, in 64-bit arithmetic that cannot
// overflow: width and rows are below 2^31 and the bit count at most 32.
std::optional<BmpHeader> parseHeader(std::span<const uint8_t> file, uint64_t maxPixels) {
  BmpHeader header;
  header.pixelOffset = le32At(file, kPixelOffsetAt);
  header.infoSize = le32At(file, kInfoSizeAt);
  header.width = static_cast<int32_t>(le32At(file, kWidthAt));
  const auto height = static_cast<int32_t>(le32At(file, kHeightAt));
  header.bitsPerPixel = le16At(file, kBitsPerPixelAt);
  if (header.infoSize < kInfoHeaderMinSize) return std::nullopt;
  if (!isSupportedDepth(header.bitsPerPixel)) return std::nullopt;
  if (le32At(file, kCompressionAt) != kCompressionNone) return std::nullopt;
  // -2^31 has no positive counterpart, so it is refused along with the zero sizes.
  if (header.width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min())
    return std::nullopt;
  header.topDown = height < 0;
  header.rows = header.topDown ? -height : height;

  const uint64_t pixels = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.rows);
  if (pixels > maxPixels) return std::nullopt;
  const uint64_t rowBits = static_cast<uint64_t>(header.width) * header.bitsPerPixel;
  const uint64_t rowBytes = (rowBits + 7) / 8;
  header.rowLength = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  return header;
}

// The palette block starts right after the information header, whatever its version; bytes that
// the file does not hold stay 0.
Palette readPalette(std::span<const uint8_t> file, const BmpHeader& header) {
  Palette palette{};
  const uint64_t start = uint64_t{kInfoSizeAt} + header.infoSize;
  const auto stored = clippedRange(file, start, kPaletteBytes);
  std::copy(stored.begin(), stored.end(), palette.begin());
  return palette;
}

// One stored row as far as the file holds it; bytes past the end read as 0, so a short file
// completes with palette entry 0 or black without a zero-filled copy of the whole pixel block.
class StoredRow {
 public:
  explicit StoredRow(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t operator[](uint64_t i) const { return i < bytes_.size() ? bytes_[i] : 0; }

 private:
  std::span<const uint8_t> bytes_;
};

struct RowOut {
  float* r;
  float* g;
  float* b;
};

// 1, 4 and 8 bits: indices packed from the most significant bit of each byte.
void decodePaletteRow(StoredRow row, const BmpHeader& header, const Palette& palette, RowOut out) {
  const auto bits = static_cast<unsigned>(header.bitsPerPixel);
  const unsigned mask = (1u << bits) - 1;
  for (int32_t x = 0; x < header.width; ++x) {
    const uint64_t bitPos = static_cast<uint64_t>(x) * bits;
    const unsigned shift = 8 - bits - static_cast<unsigned>(bitPos % 8);
    const size_t entry = ((row[bitPos / 8] >> shift) & mask) * kPaletteEntryBytes;
    out.b[x] = palette[entry];
    out.g[x] = palette[entry + 1];
    out.r[x] = palette[entry + 2];
  }
}

// 24 and 32 bits: blue, green, red; the fourth byte of a 32-bit pixel is unused, not alpha.
void decodeTruecolourRow(StoredRow row, const BmpHeader& header, RowOut out) {
  const uint64_t pixelBytes = static_cast<uint64_t>(header.bitsPerPixel) / 8;
  for (int32_t x = 0; x < header.width; ++x) {
    const uint64_t at = static_cast<uint64_t>(x) * pixelBytes;
    out.b[x] = row[at];
    out.g[x] = row[at + 1];
    out.r[x] = row[at + 2];
  }
}

void decodePixels(std::span<const uint8_t> file, const BmpHeader& header, PlanarImage& image) {
  const bool paletted = header.bitsPerPixel <= kMaxPaletteBits;
  const Palette palette = paletted ? readPalette(file, header) : Palette{};
  for (int32_t y = 0; y < header.rows; ++y) {
    const int32_t stored = header.topDown ? y : header.rows - 1 - y;
    const uint64_t offset = header.pixelOffset + static_cast<uint64_t>(stored) * header.rowLength;
    const StoredRow row(clippedRange(file, offset, header.rowLength));
    const auto index = static_cast<size_t>(y);
    const RowOut out{image.rowsR[index], image.rowsG[index], image.rowsB[index]};
    if (paletted) {
      decodePaletteRow(row, header, palette, out);
    } else {
      decodeTruecolourRow(row, header, out);
    }
  }
}

// Appends the rest of the stream in blocks, so that any readable file works, seekable or not.
void appendRest(std::ifstream& in, std::vector<uint8_t>& bytes) {
  constexpr size_t kBlockBytes = size_t{1} << 20;
  while (in) {
    const size_t before = bytes.size();
    bytes.resize(before + kBlockBytes);
    in.read(reinterpret_cast<char*>(bytes.data() + before),
            static_cast<std::streamsize>(kBlockBytes));
    bytes.resize(before + static_cast<size_t>(in.gcount()));
  }
}

}  // namespace

int readBmpFromMemory(std::span<const uint8_t> file, PlanarImage& image, uint64_t maxPixels) {
  if (file.size() < kFileHeaderSize) return kReadCannotOpen;
  if (le16At(file, 0) != kBmpType) return kReadNotReadable;
  if (file.size() < kFileHeaderSize + kInfoHeaderMinSize) return kReadNotReadable;
  const std::optional<BmpHeader> header = parseHeader(file, maxPixels);
  if (!header) return kReadNotReadable;

  try {
    image.allocate(header->width, header->rows, false);
  } catch (const std::bad_alloc&) {
    image.reset();
    return kReadNotReadable;
  }
  image.sourceBitDepth = 8;
  image.sourceIsGrey = false;
  decodePixels(file, *header, image);
  return kReadOk;
}

int readBmpFromMemory(std::span<const uint8_t> file, PlanarImage& image) {
  return readBmpFromMemory(file, image, maxImagePixels());
}

int readBmp(const std::string& path, PlanarImage& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kReadCannotOpen;
  // The loader tries this reader first for files of any name, so only a file that starts like a
  // BMP is read whole; for any other the file header alone settles the answer.
  std::vector<uint8_t> bytes(kFileHeaderSize);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() == kFileHeaderSize && le16At(bytes, 0) == kBmpType) {
    try {
      appendRest(in, bytes);
    } catch (const std::bad_alloc&) {
      return kReadNotReadable;
    }
  }
  // A read error part way (a directory, an I/O fault) leaves a short file, read as such.
  return readBmpFromMemory(bytes, image);
}

}  // namespace squashling
