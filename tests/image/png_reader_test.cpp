#include "image/png_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/corpus.h"
#include "support/png_builder.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

using test::buildPng;
using test::PngRecipe;

// Samples 0..max spread over the picture so every bit of every sample position gets exercised.
PngRecipe makeRecipe(int colourType, int bitDepth, uint32_t width, uint32_t height,
                     bool interlaced) {
  PngRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colourType = colourType;
  recipe.bitDepth = bitDepth;
  recipe.interlaced = interlaced;
  const uint32_t maxValue = (1u << bitDepth) - 1;
  const size_t count = size_t{width} * height * test::channelsOf(colourType);
  for (size_t i = 0; i < count; ++i) {
    recipe.samples.push_back(static_cast<uint16_t>((i * 7919u + i / 3) % (maxValue + 1)));
  }
  if (colourType == 3) {
    for (uint32_t e = 0; e <= maxValue; ++e) {
      recipe.palette.insert(recipe.palette.end(),
                            {uint8_t(e * 3), uint8_t(255 - e), uint8_t(e * 5)});
    }
  }
  return recipe;
}

// Rewrites the width and height in a built PNG's IHDR and recomputes the chunk's CRC by hand.
void claimSize(std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < 12 + 4 + 13; ++i) {
    crc ^= png[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

struct FormatCase {
  int colourType;
  int bitDepth;
};

class PngReaderFormats : public testing::TestWithParam<std::tuple<FormatCase, bool, uint32_t>> {};

// Every colour type, bit depth, interlacing and awkward width decodes to the pixels libpng's own
// transforms give.
TEST_P(PngReaderFormats, MatchesLibpngDecode) {
  const auto [format, interlaced, width] = GetParam();
  const auto png = buildPng(makeRecipe(format.colourType, format.bitDepth, width, 5, interlaced));
  PlanarImage image;
  ASSERT_EQ(readPngFromMemory(png, image, PngReadMode::kStrict), kReadOk);
  EXPECT_EQ(test::comparePixels(test::decodePng(png), image), "");
  EXPECT_EQ(image.sourceBitDepth, format.bitDepth == 16 ? 16 : 8);
  EXPECT_EQ(image.sourceIsGrey, format.colourType == 0);
  EXPECT_EQ(image.hasAlpha(), format.colourType == 4 || format.colourType == 6);
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, PngReaderFormats,
    testing::Combine(testing::Values(FormatCase{0, 1}, FormatCase{0, 2}, FormatCase{0, 4},
                                     FormatCase{0, 8}, FormatCase{0, 16}, FormatCase{2, 8},
                                     FormatCase{2, 16}, FormatCase{3, 1}, FormatCase{3, 2},
                                     FormatCase{3, 4}, FormatCase{3, 8}, FormatCase{4, 8},
                                     FormatCase{4, 16}, FormatCase{6, 8}, FormatCase{6, 16}),
                     testing::Bool(), testing::Values(1u, 7u, 17u)));

TEST(PngReader, SixteenBitSamplesKeepTheLowByteAsFraction) {
  PngRecipe recipe;
  recipe.width = 3;
  recipe.colourType = 0;
  recipe.bitDepth = 16;
  recipe.samples = {65535, 256, 0x1234};
  PlanarImage image;
  ASSERT_EQ(readPngFromMemory(buildPng(recipe), image, PngReadMode::kStrict), kReadOk);
  EXPECT_EQ(image.rowsR[0][0], 255.99609375f);
  EXPECT_EQ(image.rowsG[0][1], 1.0f);
  EXPECT_EQ(image.rowsB[0][2], 18.203125f);  // 0x12 + 0x34 / 256
  EXPECT_EQ(image.sourceBitDepth, 16);
}

TEST(PngReader, OneBitGreyScalesToFullRange) {
  PngRecipe recipe;
  recipe.width = 2;
  recipe.colourType = 0;
  recipe.bitDepth = 1;
  recipe.samples = {0, 1};
  PlanarImage image;
  ASSERT_EQ(readPngFromMemory(buildPng(recipe), image, PngReadMode::kStrict), kReadOk);
  EXPECT_EQ(image.rowsR[0][0], 0.0f);
  EXPECT_EQ(image.rowsR[0][1], 255.0f);
}

TEST(PngReader, TransparencyChunksBecomeAnAlphaPlane) {
  PngRecipe grey;
  grey.width = 2;
  grey.colourType = 0;
  grey.bitDepth = 8;
  grey.samples = {40, 90};
  grey.hasTransparentColour = true;
  grey.transparentColour[0] = 40;
  PlanarImage image;
  ASSERT_EQ(readPngFromMemory(buildPng(grey), image, PngReadMode::kStrict), kReadOk);
  ASSERT_TRUE(image.hasAlpha());
  EXPECT_FALSE(image.sourceIsGrey);
  EXPECT_EQ(image.rowsA[0][0], 0.0f);
  EXPECT_EQ(image.rowsA[0][1], 255.0f);
  EXPECT_EQ(image.rowsR[0][1], 90.0f);

  PngRecipe palette;
  palette.width = 2;
  palette.colourType = 3;
  palette.samples = {0, 1};
  palette.palette = {1, 2, 3, 4, 5, 6};
  palette.paletteAlpha = {128};
  image.reset();
  ASSERT_EQ(readPngFromMemory(buildPng(palette), image, PngReadMode::kStrict), kReadOk);
  ASSERT_TRUE(image.hasAlpha());
  EXPECT_EQ(image.rowsA[0][0], 128.0f);
  EXPECT_EQ(image.rowsA[0][1], 255.0f);
  EXPECT_EQ(image.rowsB[0][1], 6.0f);

  palette.paletteAlpha.clear();
  image.reset();
  ASSERT_EQ(readPngFromMemory(buildPng(palette), image, PngReadMode::kStrict), kReadOk);
  EXPECT_FALSE(image.hasAlpha());
}

TEST(PngReader, PhysicalResolutionIsKeptWhateverTheUnit) {
  PngRecipe recipe;
  recipe.samples = {1, 2, 3};
  recipe.hasPhys = true;
  recipe.physX = 2835;
  recipe.physY = 1417;
  recipe.physUnit = 0;
  PlanarImage image;
  ASSERT_EQ(readPngFromMemory(buildPng(recipe), image, PngReadMode::kStrict), kReadOk);
  EXPECT_EQ(image.resolutionX, 2835u);
  EXPECT_EQ(image.resolutionY, 1417u);
}

// A file cut inside its image data: refused when strict, kept (missing rows black) when tolerant.
TEST(PngReader, TruncatedImageDataOnlyTolerantModeReads) {
  PngRecipe recipe = makeRecipe(2, 8, 64, 64, false);
  auto png = buildPng(recipe);
  const size_t cut = png.size() - 12 - 200;  // drop IEND and the tail of the IDAT data
  png.resize(cut);
  PlanarImage strict;
  EXPECT_EQ(readPngFromMemory(png, strict, PngReadMode::kStrict), kReadNotReadable);
  PlanarImage tolerant;
  ASSERT_EQ(readPngFromMemory(png, tolerant, PngReadMode::kTolerant), kReadOk);
  EXPECT_EQ(tolerant.width, 64);
  EXPECT_EQ(tolerant.rowsR[63][63], 0.0f);
  EXPECT_EQ(tolerant.rowsR[0][0], static_cast<float>(recipe.samples[0]));
}

TEST(PngReader, MissingEndChunkOnlyTolerantModeReadsCompletely) {
  PngRecipe recipe = makeRecipe(6, 8, 9, 4, false);
  auto png = buildPng(recipe);
  png.resize(png.size() - 12);
  PlanarImage strict;
  EXPECT_EQ(readPngFromMemory(png, strict, PngReadMode::kStrict), kReadNotReadable);
  PlanarImage tolerant;
  ASSERT_EQ(readPngFromMemory(png, tolerant, PngReadMode::kTolerant), kReadOk);
  PlanarImage complete;
  ASSERT_EQ(readPngFromMemory(buildPng(recipe), complete, PngReadMode::kStrict), kReadOk);
  EXPECT_EQ(tolerant.planeA, complete.planeA);
  EXPECT_EQ(tolerant.planeR, complete.planeR);
}

TEST(PngReader, NotAPngIsRefusedInBothModes) {
  const std::vector<std::vector<uint8_t>> inputs = {{},
                                                    {137, 80, 78, 71},
                                                    {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                    {137, 80, 78, 71, 13, 10, 26, 10}};
  for (const auto& input : inputs) {
    for (auto mode : {PngReadMode::kStrict, PngReadMode::kTolerant}) {
      PlanarImage image;
      EXPECT_EQ(readPngFromMemory(input, image, mode), kReadNotReadable);
    }
  }
}

TEST(PngReader, MissingFileCannotBeOpened) {
  PlanarImage image;
  EXPECT_EQ(readPng("/nonexistent/dir/x.png", image, PngReadMode::kStrict), kReadCannotOpen);
}

// A header claiming far more pixels than memory can hold is refused before any allocation.
TEST(PngReader, AbsurdDimensionsAreRefused) {
  auto png = buildPng(makeRecipe(6, 8, 1, 1, false));
  claimSize(png, 100000, 100000);
  for (auto mode : {PngReadMode::kStrict, PngReadMode::kTolerant}) {
    PlanarImage image;
    EXPECT_EQ(readPngFromMemory(png, image, mode), kReadNotReadable);
    EXPECT_TRUE(image.planeR.empty());
  }
}

// A damaged text chunk claiming about 2 GB in a file of a few hundred bytes must be skipped
// without a buffer of the claimed size (found by fuzzing: 2 GB of memory for a 192-byte file).
TEST(PngReader, HugeAncillaryChunkLengthCostsNoMemory) {
  auto png = buildPng(makeRecipe(2, 8, 4, 4, false));
  const std::vector<uint8_t> itxt = {0x7F, 0xFF, 0xFF, 0xF0, 'i', 'T', 'X',
                                     't',  'k',  'e',  'y',  0,   0,   0};
  png.insert(png.begin() + 33, itxt.begin(), itxt.end());
  png.resize(33 + itxt.size());  // the file ends inside the chunk
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PlanarImage image;
    const int result = readPngFromMemory(png, image, PngReadMode::kTolerant);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Exit 0 only when refused and the peak stayed far below the claimed length.
    _exit(result == kReadNotReadable && usage.ru_maxrss < 512 * 1024 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Image data too short to inflate to half of a huge claimed picture: refused before any row is
// allocated, in both modes (found by fuzzing: gigabytes of zero rows for 72 bytes).
TEST(PngReader, ImageDataThatCannotFillTheClaimIsRefused) {
  PngRecipe recipe = makeRecipe(0, 8, 1, 1, false);
  auto png = buildPng(recipe);
  claimSize(png, 500000, 200);  // the one-pixel IDAT stays
  for (auto mode : {PngReadMode::kStrict, PngReadMode::kTolerant}) {
    PlanarImage image;
    EXPECT_EQ(readPngFromMemory(png, image, mode), kReadNotReadable);
    EXPECT_TRUE(image.planeR.empty());
  }
}

TEST(PngReader, AnimatedPngIsRefused) {
  auto png = buildPng(makeRecipe(2, 8, 2, 2, false));
  // Insert an acTL chunk (8 data bytes; CRC is irrelevant, we never get that far) after IHDR.
  const std::vector<uint8_t> actl = {0, 0, 0, 8, 'a', 'c', 'T', 'L', 0, 0,
                                     0, 1, 0, 0, 0,   0,   0,   0,   0, 0};
  png.insert(png.begin() + 33, actl.begin(), actl.end());
  PlanarImage image;
  EXPECT_EQ(readPngFromMemory(png, image, PngReadMode::kTolerant), kReadNotReadable);
}

TEST(PngReader, CorpusBrokenFilesAreRefusedWhenStrict) {
  SQUASHLING_REQUIRE_CORPUS();
  const auto files = test::corpusFiles({".png"}, true);
  for (const auto& file : files) {
    if (file.parent_path().filename() != "broken") continue;
    SCOPED_TRACE(file.string());
    PlanarImage strict;
    EXPECT_EQ(readPng(file.string(), strict, PngReadMode::kStrict), kReadNotReadable);
    PlanarImage tolerant;
    readPng(file.string(), tolerant, PngReadMode::kTolerant);  // must not crash, either answer
  }
}

TEST(PngReader, EveryCorpusPngMatchesLibpng) {
  SQUASHLING_REQUIRE_CORPUS();
  for (const auto& file : test::corpusFiles({".png"})) {
    SCOPED_TRACE(file.string());
    PlanarImage image;
    ASSERT_EQ(readPng(file.string(), image, PngReadMode::kStrict), kReadOk);
    EXPECT_EQ(test::comparePixels(test::decodePngFile(file), image), "");
  }
}

}  // namespace
}  // namespace squashling
