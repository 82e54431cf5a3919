/*
 * Tests write_png_trial, which encodes a PlanarImage as a complete PNG into a byte vector
 * (to_memory with output set) or to the file at the given path, returning an encode status and,
 * optionally, a TrialStatus. Results are checked from outside: decoded through libpng and compared
 * pixel by pixel, split into chunks for order and header fields, or inflated back to the raw
 * filtered rows.
 */
#include "encoder/png_trial.h"

#include <gtest/gtest.h>

#include "image/png_reader.h"
#include "support/image_builders.h"
#include "support/png_chunks.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

using test::fillImage;
using test::Rgba;

// params is a copy, so the memory fields are set without touching the caller's; the path stays
// empty as output goes to the vector. EXPECT is used because gtest's ASSERT macros only work in
// functions returning void.
std::vector<uint8_t> writeToMemory(PlanarImage& image, bool sixteenBit, PngWriteParams params = {}) {
  std::vector<uint8_t> png;
  params.to_memory = true;
  params.output = &png;
  EXPECT_EQ(write_png_trial("", image, sixteenBit, params), kEncodeOk);
  return png;
}

// Generated pictures covering every output type: palette at each depth, truecolour with and
// without alpha, two-level and graded alpha, 16-bit with and without alpha.
struct PictureCase {
  const char* name;
  bool alpha;
  // Sets both the image's source depth and the 16-bit write flag.
  bool sixteen;
  test::PixelFunction pixel;
};

std::vector<PictureCase> pictureCases() {
  // The 16-bit samples are whole numbers divided by 256, so each converts exactly; 255.99609375 is
  // 65535/256, the top value.
  return {
      {"two colours", false, false, [](int32_t x, int32_t y) -> Rgba { return (x + y) % 2 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255}; }},
      {"four greys", false, false, [](int32_t x, int32_t) -> Rgba { const float v = float(x % 4 * 80); return {v, v, v, 255}; }},
      {"sixteen colours", false, false, [](int32_t x, int32_t y) -> Rgba { return {float((x * 7 + y) % 16 * 16), 3, 9, 255}; }},
      {"gradient", false, false, [](int32_t x, int32_t y) -> Rgba { return {float(x * 13 % 256), float(y * 29 % 256), float((x * y) % 256), 255}; }},
      {"two-level alpha", true, false, [](int32_t x, int32_t y) -> Rgba { return {float(x % 5 * 50), float(y % 3), 77, (x * y) % 3 ? 255.0f : 0.0f}; }},
      {"graded alpha few", true, false, [](int32_t x, int32_t) -> Rgba { return {float(x % 3), 1, 2, float(x % 3 * 100)}; }},
      {"graded alpha many", true, false, [](int32_t x, int32_t y) -> Rgba { return {float(x * 11 % 256), float(y * 5 % 256), 40, float((x + y) * 9 % 256)}; }},
      {"sixteen-bit rgb", false, true, [](int32_t x, int32_t y) -> Rgba { return {float(x * 997 % 65536) / 256.0f, float(y * 31) / 256.0f, 255.99609375f, 255}; }},
      {"sixteen-bit rgba", true, true, [](int32_t x, int32_t y) -> Rgba { return {float(x * 997 % 65536) / 256.0f, 1, 2, float(y * 4099 % 65536) / 256.0f}; }},
  };
}

// Every output type, at awkward widths, with every compression method, decodes through libpng to
// exactly the source pixels.
TEST(PngTrial, GeneratedPicturesRoundTripLosslessly) {
  for (const PictureCase& picture : pictureCases()) {
    // Widths 1, 3, 7 and 17 leave rows ending part-way through a byte at 1, 2 and 4 bits per
    // pixel.
    for (int32_t width : {1, 3, 7, 17}) {
      for (int32_t method : {kMethodWholeImage, kMethodZlibFiltered, kMethodZlibRle}) {
        SCOPED_TRACE(testing::Message() << picture.name << " width " << width << " method " << method);
        PlanarImage image;
        fillImage(image, width, 5, picture.alpha, picture.pixel);
        image.sourceBitDepth = picture.sixteen ? 16 : 8;
        PngWriteParams params;
        params.compression_method = method;
        const auto png = writeToMemory(image, picture.sixteen, params);
        // Fully transparent pixels may change colour (they are written as black key entries).
        EXPECT_EQ(test::comparePixels(test::decodePng(png), image, true), "");
      }
    }
  }
}

TEST(PngTrial, ChunkOrderFollowsTheLayout) {
  struct Case {
    const char* name;
    bool alpha;
    bool sixteen;
    int colours;
    const char* order;
  };
  const Case cases[] = {
      {"indexed with tRNS", true, false, 3, "IHDR PLTE tRNS pHYs IDAT IEND"},
      {"truecolour", false, false, 300, "IHDR pHYs IDAT IEND"},
      {"sixteen bit", false, true, 300, "IHDR IDAT IEND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanarImage image;
    fillImage(image, 20, 20, c.alpha, [&](int32_t x, int32_t y) -> Rgba {
      // Index 0 is fully transparent, so three colours with alpha give a palette with tRNS, while
      // 300 colours spread over red and green force truecolour.
      const int i = (y * 20 + x) % c.colours;
      return {float(i % 256), float(i / 256), 0, i == 0 ? 0.0f : 255.0f};
    });
    image.resolutionX = 3780;
    image.resolutionY = 3780;
    const auto chunks = test::parseChunks(writeToMemory(image, c.sixteen));
    EXPECT_EQ(test::chunkOrder(chunks), c.order);
    const test::Ihdr ihdr = test::readIhdr(chunks);
    EXPECT_EQ(ihdr.width, 20u);
    EXPECT_EQ(ihdr.interlace, 0);
    if (const auto* phys = test::findChunk(chunks, "pHYs")) {
      // 0x0EC4 is 3780 per axis, and the final 1 is the PNG unit specifier for metres.
      EXPECT_EQ(phys->data, (std::vector<uint8_t>{0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1}));
    }
  }
}

TEST(PngTrial, IdatDataInflatesToTheFilteredRows) {
  PlanarImage image;
  fillImage(image, 9, 3, false, [](int32_t x, int32_t) -> Rgba { return {x % 2 ? 0.0f : 255.0f, 0, 0, 255}; });
  PngWriteParams params;
  params.filter_choice = 0;  // None: the raw packed rows with a zero type byte
  params.sort_palette = false;
  const auto chunks = test::parseChunks(writeToMemory(image, false, params));
  ASSERT_EQ(test::readIhdr(chunks).bitDepth, 1);
  // Nine bytes are three rows of a zero filter byte and two packed bytes: red (255), seen first,
  // is index 0, so pixels 0 to 7 give 01010101, and pixel 8 with its padding gives 0.
  const auto raw = test::inflateZlib(test::idatStream(chunks), 9);
  EXPECT_EQ(raw, (std::vector<uint8_t>{0, 0b01010101, 0, 0, 0b01010101, 0, 0, 0b01010101, 0}));
}

TEST(PngTrial, SameSettingsGiveIdenticalBytes) {
  PlanarImage image;
  // Entry 6 is "graded alpha many"; two encodings must match byte for byte.
  fillImage(image, 31, 9, true, pictureCases()[6].pixel);
  EXPECT_EQ(writeToMemory(image, false), writeToMemory(image, false));
}

TEST(PngTrial, EmptyImageFailsWithoutOutput) {
  PlanarImage image;
  std::vector<uint8_t> png;
  PngWriteParams params;
  params.to_memory = true;
  params.output = &png;
  TrialStatus status = TrialStatus::kOk;
  // An image with no pixels fails, reports kEmptyImage through the optional status pointer and
  // leaves the vector untouched.
  EXPECT_EQ(write_png_trial("", image, false, params, &status), kEncodeWriterFailed);
  EXPECT_EQ(status, TrialStatus::kEmptyImage);
  EXPECT_TRUE(png.empty());
}

TEST(PngTrial, FileModeWritesTheFileAndReportsUnwritableTargets) {
  test::TempDir dir;
  PlanarImage image;
  fillImage(image, 4, 4, false, pictureCases()[3].pixel);
  const std::string path = (dir / "out.png").string();
  // Default params write to the path; a missing parent directory gives kEncodeFileError instead.
  EXPECT_EQ(write_png_trial(path, image, false, PngWriteParams{}), kEncodeOk);
  EXPECT_EQ(test::comparePixels(test::decodePngFile(path), image), "");
  EXPECT_EQ(write_png_trial((dir / "missing" / "out.png").string(), image, false, PngWriteParams{}),
            kEncodeFileError);
}

}  // namespace
}  // namespace squashling
