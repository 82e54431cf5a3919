/*
 * Builds BMP files in memory from recipes, reads them back with the BMP reader and compares every
 * decoded sample against colours worked out from the recipe or set by hand. Parameterised layout
 * cases first check the built file's size against row lengths worked out by hand, so a broken
 * builder is told apart from a broken reader. Hand-patched bytes pin down bit order, nibble order
 * and row order. Truncated files check that missing bytes read as zero. Refused headers must
 * return the right code and leave the image empty. The pixel budget, allocation failure, reading
 * from disk and real corpus files are tested last.
 */
#include "image/bmp_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/corpus.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

using test::bmpPixelOffset;
using test::BmpRecipe;
using test::buildBmp;

// Info header sizes passed as `infoSize` to the recipe, so later header layouts are read too.
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kV5HeaderSize = 124;

// Colours as floats, the type of the image's samples, so they compare directly with the planes.
struct Rgb {
  float r, g, b;
};

// Takes the low three bytes as red, green, blue and drops the top byte; for example 0x112233 gives
// 17/34/51.
Rgb rgbOf(uint32_t value) {
  return {static_cast<float>((value >> 16) & 0xFF), static_cast<float>((value >> 8) & 0xFF),
          static_cast<float>(value & 0xFF)};
}

using ExpectedPixel = std::function<Rgb(int32_t x, int32_t y)>;

// Empty when `image` is exactly `width` x `height` opaque 8-bit RGB with the expected pixels,
// else a description of the first difference.
std::string compareImage(const PlanarImage& image, int32_t width, int32_t height,
                         const ExpectedPixel& expected) {
  // Checked before the pixel loop, which indexes rows and columns up to the expected size.
  if (image.width != width || image.height != height) {
    return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
  }
  if (image.hasAlpha()) return "has an alpha plane";
  // Every case compared here expects 8-bit RGB source facts, the 1-bit and 4-bit palette files
  // included.
  if (image.sourceBitDepth != 8 || image.sourceIsGrey) return "wrong source facts";
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Rgb want = expected(x, y);
      const Rgb got{image.rowsR[y][x], image.rowsG[y][x], image.rowsB[y][x]};
      // Exact float comparison is enough because every expected sample is a whole number from 0 to
      // 255.
      if (got.r != want.r || got.g != want.g || got.b != want.b) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(got.r) + "/" + std::to_string(got.g) + "/" + std::to_string(got.b) +
               ", expected " + std::to_string(want.r) + "/" + std::to_string(want.g) + "/" +
               std::to_string(want.b);
      }
    }
  }
  return "";
}

// `entries` colours, all different from each other and none black.
std::vector<uint32_t> distinctPalette(size_t entries) {
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < entries; ++i) {
    // Red is 255 - i, so entries differ for any i below 256 and red is never zero, which keeps
    // them from being black; for example i = 1 gives 254/37/108.
    palette.push_back(((255 - i) << 16) | (((i * 37) & 0xFF) << 8) | ((i * 101 + 7) & 0xFF));
  }
  return palette;
}

// A recipe with all-zero pixels and no palette.
BmpRecipe blankRecipe(uint16_t bits, int32_t width, int32_t height) {
  BmpRecipe recipe;
  recipe.bitsPerPixel = bits;
  recipe.width = width;
  recipe.height = height;
  return recipe;
}

// A recipe whose pixels differ from row to row and column to column: palette indices cycling
// through every entry, or colours with a varying fourth byte.
BmpRecipe patternRecipe(uint16_t bits, int32_t width, int32_t height, uint32_t infoSize = 40) {
  BmpRecipe recipe = blankRecipe(bits, width, height);
  recipe.infoHeaderSize = infoSize;
  // A negative height only marks a top-down file; the number of rows is its magnitude.
  const int32_t rows = height < 0 ? -height : height;
  // A full palette of 2, 16 or 256 entries, so every index the pattern produces has a colour.
  if (bits <= 8) recipe.palette = distinctPalette(size_t{1} << bits);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const auto ux = static_cast<uint32_t>(x);
      const auto uy = static_cast<uint32_t>(y);
      if (bits <= 8) {
        // Indices cycle through every entry; at 1 bit, (0,0) gives 1 and (1,0) gives 6 % 2 = 0.
        recipe.pixels.push_back((ux * 5 + uy * 3 + 1) % (1u << bits));
      } else {
        // The top byte varies as well, and `rgbOf` drops it, so the reader must ignore the fourth
        // byte of a 32-bit pixel.
        recipe.pixels.push_back(
            (((ux * uy * 13) & 0xFF) << 24) | (((ux * 29 + uy * 7) & 0xFF) << 16) |
            (((ux * 3 + uy * 53) & 0xFF) << 8) | ((ux * 11 + uy * 17 + 5) & 0xFF));
      }
    }
  }
  return recipe;
}

// What the pixel at (x, y) of `recipe` looks like, straight from the recipe's own lists.
ExpectedPixel expectedFrom(const BmpRecipe& recipe) {
  return [recipe](int32_t x, int32_t y) {
    // The recipe lists pixels top row first at `y * width`, whichever way the file stores its
    // rows, so `y` is the image row.
    const uint32_t value = recipe.pixels[static_cast<size_t>(y) * recipe.width + x];
    // Up to 8 bits a pixel is a palette index, above that a 0xRRGGBB value.
    return recipe.bitsPerPixel <= 8 ? rgbOf(recipe.palette[value]) : rgbOf(value);
  };
}

struct DepthCase {
  const char* name;
  uint16_t bits;
  int32_t width;
  int32_t height;  // negative: top-down
  uint32_t infoSize;
  // For example 24 bits at width 7 is 21 bytes, padded to 24; 1 bit at width 33 is 5 bytes, padded
  // to 8.
  uint32_t rowLength;  // worked out by hand: bits of the row in whole bytes, padded to 4
};

// Lets gtest print the case's name instead of its raw bytes in failure messages.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class BmpReaderDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BmpReaderDepth, DecodesEveryPixel) {
  const DepthCase& c = GetParam();
  const BmpRecipe recipe = patternRecipe(c.bits, c.width, c.height, c.infoSize);
  const std::vector<uint8_t> file = buildBmp(recipe);
  const uint32_t rows = static_cast<uint32_t>(c.height < 0 ? -c.height : c.height);
  // Checks the builder against the hand-worked row length before the reader is blamed for a
  // difference.
  ASSERT_EQ(file.size(), bmpPixelOffset(recipe) + c.rowLength * rows) << "test file is broken";

  PlanarImage image;
  ASSERT_EQ(readBmpFromMemory(file, image), kReadOk);
  // The decoded height is always positive, even for a top-down file.
  EXPECT_EQ(compareImage(image, c.width, static_cast<int32_t>(rows), expectedFrom(recipe)), "");
}

// clang-format off
const DepthCase kDepthCases[] = {
    DepthCase{"Bits1Width7", 1, 7, 3, 40, 4},
    DepthCase{"Bits1Width9", 1, 9, 3, 40, 4},
    DepthCase{"Bits1Width33", 1, 33, 2, 40, 8},
    DepthCase{"Bits4Width7", 4, 7, 3, 40, 4},
    DepthCase{"Bits4Width9", 4, 9, 3, 40, 8},
    DepthCase{"Bits4Width33", 4, 33, 2, 40, 20},
    DepthCase{"Bits8Width7", 8, 7, 3, 40, 8},
    DepthCase{"Bits8Width9", 8, 9, 3, 40, 12},
    DepthCase{"Bits8Width33", 8, 33, 2, 40, 36},
    DepthCase{"Bits24Width1", 24, 1, 3, 40, 4},
    DepthCase{"Bits24Width7", 24, 7, 3, 40, 24},
    DepthCase{"Bits24Width9", 24, 9, 3, 40, 28},
    DepthCase{"Bits24Width33", 24, 33, 2, 40, 100},
    DepthCase{"Bits32Width7", 32, 7, 3, 40, 28},
    DepthCase{"Bits32Width33", 32, 33, 2, 40, 132},
    DepthCase{"TopDownBits1Width33", 1, 33, -3, 40, 8},
    DepthCase{"TopDownBits8Width9", 8, 9, -4, 40, 12},
    DepthCase{"TopDownBits24Width7", 24, 7, -3, 40, 24},
    DepthCase{"V4HeaderBits4Width7", 4, 7, 3, kV4HeaderSize, 4},
    DepthCase{"V5HeaderBits8Width9", 8, 9, 3, kV5HeaderSize, 12},
    DepthCase{"V5HeaderTopDownBits1Width9", 1, 9, -2, kV5HeaderSize, 4},
    DepthCase{"V5HeaderBits32Width9", 32, 9, 2, kV5HeaderSize, 36},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Layouts, BmpReaderDepth, ::testing::ValuesIn(kDepthCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Files whose pixel bytes are set by hand, so that the bit order and the row order are checked
// against worked examples rather than against the test's own BMP writer.
TEST(BmpReader, FourBitByteHoldsTheLeftPixelInItsHighNibble) {
  BmpRecipe recipe = blankRecipe(4, 2, 1);
  recipe.palette = distinctPalette(16);
  std::vector<uint8_t> file = buildBmp(recipe);
  // 0x1F: high nibble 1 for the left pixel, low nibble 15 for the right one.
  file[bmpPixelOffset(recipe)] = 0x1F;
  PlanarImage image;
  ASSERT_EQ(readBmpFromMemory(file, image), kReadOk);
  EXPECT_EQ(
      compareImage(image, 2, 1,
                   [&](int32_t x, int32_t) { return rgbOf(recipe.palette[x == 0 ? 1 : 15]); }),
      "");
}

TEST(BmpReader, OneBitRowStartsAtTheMostSignificantBit) {
  BmpRecipe recipe = blankRecipe(1, 10, 1);
  recipe.palette = {0x102030, 0xA0B0C0};
  std::vector<uint8_t> file = buildBmp(recipe);
  file[bmpPixelOffset(recipe)] = 0xA0;      // 1010 0000
  file[bmpPixelOffset(recipe) + 1] = 0x40;  // 01.. ....
  // The ten pixels as read from the two bytes above, most significant bit first.
  const std::vector<int> indices = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  PlanarImage image;
  ASSERT_EQ(readBmpFromMemory(file, image), kReadOk);
  EXPECT_EQ(compareImage(image, 10, 1,
                         [&](int32_t x, int32_t) { return rgbOf(recipe.palette[indices[x]]); }),
            "");
}

TEST(BmpReader, PositiveHeightStoresTheBottomRowFirstAndNegativeTheTopRow) {
  for (const int32_t height : {2, -2}) {
    SCOPED_TRACE(height);
    const BmpRecipe recipe = blankRecipe(24, 1, height);
    std::vector<uint8_t> file = buildBmp(recipe);
    const uint32_t offset = bmpPixelOffset(recipe);
    // Stored rows of 4 bytes: blue, green, red, padding.
    file[offset] = 1;
    file[offset + 1] = 2;
    file[offset + 2] = 3;
    file[offset + 4] = 4;
    file[offset + 5] = 5;
    file[offset + 6] = 6;
    const Rgb firstStored{3, 2, 1};
    const Rgb secondStored{6, 5, 4};
    PlanarImage image;
    ASSERT_EQ(readBmpFromMemory(file, image), kReadOk);
    // With a positive height the first stored row is the bottom one, image row 1 of 2.
    const int32_t firstStoredRow = height > 0 ? 1 : 0;
    EXPECT_EQ(compareImage(image, 1, 2,
                           [&](int32_t, int32_t y) {
                             return y == firstStoredRow ? firstStored : secondStored;
                           }),
              "");
  }
}

// Short files: whatever the file lacks reads as zero bytes.
TEST(BmpReader, FileEndingInsideTheRowsLeavesTheTopRowsAtPaletteEntryZero) {
  const BmpRecipe recipe = patternRecipe(8, 4, 3);
  std::vector<uint8_t> file = buildBmp(recipe);
  // Stored rows are 4 bytes: keep the bottom row and the first two pixels of the middle row.
  file.resize(bmpPixelOffset(recipe) + 4 + 2);
  // `full` holds what an intact file would give, used for the pixels that arrived.
  const ExpectedPixel full = expectedFrom(recipe);
  const Rgb entryZero = rgbOf(recipe.palette[0]);
  PlanarImage image;
  ASSERT_EQ(readBmpFromMemory(file, image), kReadOk);
  EXPECT_EQ(compareImage(image, 4, 3,
                         [&](int32_t x, int32_t y) {
                           // The bottom row (y == 2) is stored first and arrives whole; of the
                           // middle row only x = 0 and 1 arrive; the top row reads as index 0.
                           const bool arrived = y == 2 || (y == 1 && x < 2);
                           return arrived ? full(x, y) : entryZero;
                         }),
            "");
}

TEST(BmpReader, FileEndingInsideAPixelKeepsTheBytesThatArrived) {
  BmpRecipe recipe = blankRecipe(24, 1, 2);
  recipe.pixels = {0x0A0B0C, 0x112233};
  std::vector<uint8_t> file = buildBmp(recipe);
  // Stored rows are 4 bytes; the top row (stored second) loses its red byte.
  file.resize(bmpPixelOffset(recipe) + 4 + 2);
  PlanarImage image;
  ASSERT_EQ(readBmpFromMemory(file, image), kReadOk);
  EXPECT_EQ(compareImage(image, 1, 2,
                         [](int32_t, int32_t y) {
                           // The top row lost its red byte, so red reads 0 while green 0x0B and
                           // blue 0x0C survive.
                           return y == 0 ? Rgb{0, 0x0B, 0x0C} : Rgb{0x11, 0x22, 0x33};
                         }),
            "");
}

TEST(BmpReader, PixelOffsetPastTheEndGivesAnAllZeroPicture) {
  constexpr size_t kPixelOffsetField = 10;
  for (const uint16_t bits : {8, 24}) {
    SCOPED_TRACE(bits);
    const BmpRecipe recipe = patternRecipe(bits, 5, 3);
    std::vector<uint8_t> file = buildBmp(recipe);
    // A pixel offset of 0xFFFFFFFF lies past the end of any file, so no pixel byte is read.
    for (size_t i = 0; i < 4; ++i) file[kPixelOffsetField + i] = 0xFF;
    // A zero byte is palette entry 0 at 8 bits and black at 24 bits.
    const Rgb zero = bits == 8 ? rgbOf(recipe.palette[0]) : Rgb{0, 0, 0};
    PlanarImage image;
    ASSERT_EQ(readBmpFromMemory(file, image), kReadOk);
    EXPECT_EQ(compareImage(image, 5, 3, [&](int32_t, int32_t) { return zero; }), "");
  }
}

struct RefusedCase {
  const char* name;
  // Either change may be null; `BmpReaderRefuses` then skips that step.
  std::function<void(BmpRecipe&)> changeRecipe;
  std::function<void(std::vector<uint8_t>&)> changeFile;
  int expected;
};

// Files cut below the 14-byte file header count as not openable; anything longer that fails counts
// as not readable.
const RefusedCase kRefusedCases[] = {
    {"Empty", nullptr, [](auto& f) { f.clear(); }, kReadCannotOpen},
    {"ShorterThanFileHeader", nullptr, [](auto& f) { f.resize(13); }, kReadCannotOpen},
    {"NotBm", nullptr, [](auto& f) { f[1] = 'A'; }, kReadNotReadable},
    {"FileHeaderOnly", nullptr, [](auto& f) { f.resize(14); }, kReadNotReadable},
    {"InfoHeaderCut", nullptr, [](auto& f) { f.resize(53); }, kReadNotReadable},
    {"CoreHeader", [](auto& s) { s.infoHeaderSize = 12; }, nullptr, kReadNotReadable},
    {"InfoHeaderOf39Bytes", [](auto& s) { s.infoHeaderSize = 39; }, nullptr, kReadNotReadable},
    {"RunLength8", [](auto& s) { s.compression = 1; }, nullptr, kReadNotReadable},
    {"RunLength4",
     [](auto& s) {
       s.bitsPerPixel = 4;
       s.compression = 2;
     },
     nullptr, kReadNotReadable},
    {"Bitfields",
     [](auto& s) {
       s.bitsPerPixel = 32;
       s.compression = 3;
     },
     nullptr, kReadNotReadable},
    {"SixteenBits", [](auto& s) { s.bitsPerPixel = 16; }, nullptr, kReadNotReadable},
    {"TwoBits", [](auto& s) { s.bitsPerPixel = 2; }, nullptr, kReadNotReadable},
    {"ZeroBits", [](auto& s) { s.bitsPerPixel = 0; }, nullptr, kReadNotReadable},
    {"ZeroWidth", [](auto& s) { s.width = 0; }, nullptr, kReadNotReadable},
    {"ZeroHeight", [](auto& s) { s.height = 0; }, nullptr, kReadNotReadable},
    {"NegativeWidth", [](auto& s) { s.width = -4; }, nullptr, kReadNotReadable},
    {"MostNegativeHeight",
     [](auto& s) {
       // The most negative height has no positive magnitude in int32_t.
       s.height = std::numeric_limits<int32_t>::min();
       s.pixels.clear();
     },
     nullptr, kReadNotReadable},
    {"LargestSizes",
     [](auto& s) {
       // Clearing the pixels makes the test write only headers and patch these sizes in, instead
       // of building a huge file.
       s.width = s.height = std::numeric_limits<int32_t>::max();
       s.pixels.clear();
     },
     [](auto& f) { f.resize(2000); }, kReadNotReadable},
    {"BeyondTheMemoryBudget",
     [](auto& s) {
       // 2^20 by 2^20 is 2^40 pixels, beyond the reader's default budget; the resize pads the file
       // to 2000 bytes.
       s.width = s.height = 1 << 20;
       s.pixels.clear();
     },
     [](auto& f) { f.resize(2000); }, kReadNotReadable},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class BmpReaderRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BmpReaderRefuses, WithTheRightCodeAndAnEmptyImage) {
  const RefusedCase& c = GetParam();
  BmpRecipe recipe = patternRecipe(8, 4, 2);
  if (c.changeRecipe) c.changeRecipe(recipe);
  std::vector<uint8_t> file;
  // An empty pixel list is the signal, set only by the huge-size cases.
  if (recipe.pixels.empty()) {
    // A huge claimed size: write the headers of an empty picture and patch the size fields in.
    BmpRecipe small = recipe;
    small.width = small.height = 0;
    file = buildBmp(small);
    for (int i = 0; i < 4; ++i) {
      // Width at offset 18 and height at offset 22, little-endian, as the info header places them
      // after the 14-byte file header.
      file[18 + i] = static_cast<uint8_t>(static_cast<uint32_t>(recipe.width) >> (8 * i));
      file[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(recipe.height) >> (8 * i));
    }
  } else {
    file = buildBmp(recipe);
  }
  // File changes come after the size patch, so a cut or padding applies to the patched file.
  if (c.changeFile) c.changeFile(file);
  PlanarImage image;
  EXPECT_EQ(readBmpFromMemory(file, image), c.expected);
  // A refused file must leave no planes and no row pointers behind.
  EXPECT_TRUE(image.planeR.empty());
  EXPECT_TRUE(image.rowsR.empty());
}

INSTANTIATE_TEST_SUITE_P(BadHeaders, BmpReaderRefuses, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(BmpReader, PixelBudgetIsAnInclusiveLimit) {
  const std::vector<uint8_t> file = buildBmp(patternRecipe(24, 300, 300));
  PlanarImage image;
  // A budget of exactly 300 * 300 = 90000 pixels is accepted; one less refuses the same file.
  EXPECT_EQ(readBmpFromMemory(file, image, 300 * 300), kReadOk);
  // Cleared between reads so that the second check sees only the second read's result.
  image.reset();
  EXPECT_EQ(readBmpFromMemory(file, image, 300 * 300 - 1), kReadNotReadable);
  EXPECT_TRUE(image.planeR.empty());
}

TEST(BmpReader, AllocationFailureIsNotReadableAndEmptiesTheImage) {
  // No pixel budget of our own: the claimed size passes the header check and the image's own
  // allocation refuses it.
  std::vector<uint8_t> file = buildBmp(blankRecipe(24, 1, 1));
  // Width and height both become 0x7FFFFFFF (bytes FF FF FF 7F, little-endian).
  for (int i = 0; i < 4; ++i) file[18 + i] = file[22 + i] = i == 3 ? 0x7F : 0xFF;
  PlanarImage image;
  // The image already holds a 3x3 picture, so the check shows that a failed read empties it.
  image.allocate(3, 3, false);
  // The largest budget lets the header pass, leaving the refusal to the allocation.
  EXPECT_EQ(readBmpFromMemory(file, image, std::numeric_limits<uint64_t>::max()), kReadNotReadable);
  EXPECT_TRUE(image.planeR.empty());
  EXPECT_EQ(image.width, 0);
}

TEST(BmpReader, ReadsFilesFromDisk) {
  const test::TempDir dir;
  const BmpRecipe recipe = patternRecipe(24, 9, 4);
  PlanarImage image;
  ASSERT_EQ(readBmp(dir.write("a.bmp", buildBmp(recipe)).string(), image), kReadOk);
  EXPECT_EQ(compareImage(image, 9, 4, expectedFrom(recipe)), "");

  PlanarImage other;
  // A missing file and a file of only ten bytes both give `kReadCannotOpen`.
  EXPECT_EQ(readBmp((dir / "missing.bmp").string(), other), kReadCannotOpen);
  const std::vector<uint8_t> tenBytes = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(readBmp(dir.write("short.bmp", tenBytes).string(), other), kReadCannotOpen);
  const std::vector<uint8_t> pngStart = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                         0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // A PNG's first bytes are long enough to open but are not a BMP.
  EXPECT_EQ(readBmp(dir.write("not.bmp", pngStart).string(), other), kReadNotReadable);
  EXPECT_TRUE(other.planeR.empty());
}

// Real files written by another program.
TEST(BmpReaderCorpus, ReadsEveryBitmapAtItsSize) {
  SQUASHLING_REQUIRE_CORPUS();
  const struct {
    const char* name;
    int32_t width, height;
  } files[] = {{"bilevel-1bpp.bmp", 512, 184},     {"screenshot-4bpp.bmp", 1307, 797},
               {"screenshot-8bpp.bmp", 755, 532},  {"photo-24bpp.bmp", 640, 400},
               {"icon-32bpp-alpha.bmp", 256, 256}, {"wallpaper-24bpp.bmp", 960, 540}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    PlanarImage image;
    ASSERT_EQ(readBmp((test::corpusDir() / "bmp" / file.name).string(), image), kReadOk);
    EXPECT_EQ(image.width, file.width);
    EXPECT_EQ(image.height, file.height);
    // The 32-bit icon has no alpha plane either: the fourth byte is not read as alpha.
    EXPECT_FALSE(image.hasAlpha());
  }
}

// The 32-bit icon was converted from a PNG in the corpus; libpng's decode of that PNG must show
// the same colour wherever it is opaque (elsewhere the converter may have changed the colour).
TEST(BmpReaderCorpus, ThirtyTwoBitIconMatchesItsPngSourceWhereOpaque) {
  SQUASHLING_REQUIRE_CORPUS();
  PlanarImage image;
  ASSERT_EQ(readBmp((test::corpusDir() / "bmp" / "icon-32bpp-alpha.bmp").string(), image), kReadOk);
  const test::DecodedPng source =
      test::decodePngFile(test::corpusDir() / "icons" / "adwaita-256-user-trash.png");
  ASSERT_EQ(static_cast<uint32_t>(image.width), source.width);
  ASSERT_EQ(static_cast<uint32_t>(image.height), source.height);
  size_t opaque = 0;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // The PNG decode holds four floats per pixel, row-major.
      const float* rgba = &source.rgba[(static_cast<size_t>(y) * source.width + x) * 4];
      // Only fully opaque pixels are compared; elsewhere the colours may differ.
      if (rgba[3] != 255.0f) continue;
      ++opaque;
      ASSERT_EQ(image.rowsR[y][x], rgba[0]) << x << ", " << y;
      ASSERT_EQ(image.rowsG[y][x], rgba[1]) << x << ", " << y;
      ASSERT_EQ(image.rowsB[y][x], rgba[2]) << x << ", " << y;
    }
  }
  // Guards against a corpus file with too few opaque pixels to make the comparison mean anything.
  EXPECT_GT(opaque, 10000u) << "test file is broken";
}

}  // namespace
}  // namespace squashling
