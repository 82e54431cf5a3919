// "-256" end to end: the built program turns any picture into a palette PNG of at most 256
// colours, leaves pictures that already fit unchanged, and gives the same file every time.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "child_process.h"
#include "sample_files.h"
#include "support/png_chunks.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

using Bytes = std::vector<uint8_t>;
using test::run;

size_t distinctColours(const test::DecodedPng& png) {
  std::set<std::tuple<float, float, float, float>> colours;
  for (size_t i = 0; i < png.rgba.size(); i += 4) {
    colours.insert({png.rgba[i], png.rgba[i + 1], png.rgba[i + 2], png.rgba[i + 3]});
  }
  return colours.size();
}

// A picture of far more than 256 colours: smooth gradients with noise, optionally graded alpha.
test::PngRecipe manyColours(bool alpha, bool sixteenBit) {
  test::PngRecipe recipe = test::colourfulPicture(96, 64, 5, alpha);
  if (sixteenBit) {
    recipe.bitDepth = 16;
    for (size_t i = 0; i < recipe.samples.size(); ++i)
      recipe.samples[i] = static_cast<uint16_t>(recipe.samples[i] * 257 + i % 251);
  }
  return recipe;
}

TEST(QuantizeOption, ManyColoursBecomeAPaletteOfAtMost256) {
  const struct {
    const char* name;
    bool alpha;
    bool sixteen;
  } cases[] = {{"rgb", false, false}, {"rgba", true, false}, {"rgb16", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const Bytes input = test::buildPng(manyColours(c.alpha, c.sixteen));
    ASSERT_GT(distinctColours(test::decodePng(input)), 256u) << "test file is broken";
    dir.write("in.png", input);
    ASSERT_EQ(run(dir.path(), {"-256", "-c", "0", "in.png", "out.png"}).exitCode, 0);
    const auto output = test::readFileBytes(dir / "out.png");
    EXPECT_EQ(test::readIhdr(test::parseChunks(output)).colourType, 3);
    EXPECT_LE(distinctColours(test::decodePng(output)), 256u);
  }
}

TEST(QuantizeOption, FewColoursStayExactlyAsTheyWere) {
  test::PngRecipe recipe;
  recipe.width = 40;
  recipe.height = 30;
  recipe.colourType = 2;
  for (uint32_t i = 0; i < recipe.width * recipe.height; ++i) {
    const uint16_t level = static_cast<uint16_t>(i * 37 % 200);  // 200 distinct greyish colours
    recipe.samples.insert(recipe.samples.end(), {level, static_cast<uint16_t>(255 - level), 7});
  }
  const test::TempDir dir;
  const Bytes input = test::buildPng(recipe);
  dir.write("in.png", input);
  ASSERT_EQ(run(dir.path(), {"-256", "in.png", "out.png", "-c", "1"}).exitCode, 0);
  EXPECT_EQ(test::comparePixels(test::decodePng(input), test::decodePngFile(dir / "out.png")), "");
}

TEST(QuantizeOption, TwoRunsGiveIdenticalFiles) {
  const test::TempDir dir;
  dir.write("in.png", test::buildPng(manyColours(true, false)));
  ASSERT_EQ(run(dir.path(), {"-256", "in.png", "first.png", "-c", "1"}).exitCode, 0);
  ASSERT_EQ(run(dir.path(), {"-256", "in.png", "second.png", "-c", "1"}).exitCode, 0);
  EXPECT_EQ(test::readFileBytes(dir / "first.png"), test::readFileBytes(dir / "second.png"));
}

// A BMP with "-s" and "-256": converted under its own name into an opaque palette PNG.
TEST(QuantizeOption, WorksOnBmpInputWithStrip) {
  const test::TempDir dir;
  dir.write("picture.bmp", test::sampleBmp());
  ASSERT_EQ(run(dir.path(), {"-s", "-256", "picture.bmp", "-c", "0"}).exitCode, 0);
  const auto output = test::readFileBytes(dir / "picture.png");
  const auto chunks = test::parseChunks(output);
  EXPECT_EQ(test::readIhdr(chunks).colourType, 3);
  EXPECT_EQ(test::findChunk(chunks, "tRNS"), nullptr);
  // 35 pixels, at most 35 colours: the exact path keeps every pixel.
  const auto decoded = test::decodePng(output);
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      const auto bgr = test::bmpPixel(x, y);
      const float* p = &decoded.rgba[4 * (y * 7 + x)];
      EXPECT_EQ(p[0], bgr[2]);
      EXPECT_EQ(p[1], bgr[1]);
      EXPECT_EQ(p[2], bgr[0]);
    }
  }
}

}  // namespace
}  // namespace squashling
