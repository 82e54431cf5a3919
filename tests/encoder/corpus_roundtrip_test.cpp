// Every valid corpus image goes through reader and single-write encoder and must decode, through
// libpng, to exactly the pixels libpng decodes from the original (16-bit samples included).
#include <gtest/gtest.h>

#include "encoder/encode_png.h"
#include "image/png_reader.h"
#include "support/corpus.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

TEST(CorpusRoundTrip, SingleWriteIsLosslessForEveryCorpusPng) {
  SQUASHLING_REQUIRE_CORPUS();
  test::TempDir dir;
  const std::string out = (dir / "out.png").string();
  for (const auto& file : test::corpusFiles({".png"})) {
    SCOPED_TRACE(file.string());
    PlanarImage image;
    ASSERT_EQ(readPng(file.string(), image, PngReadMode::kStrict), kReadOk);
    ASSERT_EQ(encode_png(out, image, image.sourceBitDepth == 16, 0, PngWriteParams{}, nullptr), kEncodeOk);
    // Fully transparent pixels may be recoloured; everything visible must be identical.
    EXPECT_EQ(test::comparePixels(test::decodePngFile(out), test::decodePngFile(file), true), "");
  }
}

}  // namespace
}  // namespace squashling
