// The loader's choice of reader and its fallbacks. These cases need the real PNG and BMP readers.
#include "driver/image_loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sample_files.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

enum class Content { kPng, kPngWithoutIend, kBmp, kText, kEmpty };

std::vector<uint8_t> bytesOf(Content content) {
  switch (content) {
    case Content::kPng: return test::bloatedPng(1);
    case Content::kPngWithoutIend: return test::withoutIend(test::bloatedPng(1));
    case Content::kBmp: return test::sampleBmp();
    case Content::kText: return {'h', 'e', 'l', 'l', 'o', '\n'};
    case Content::kEmpty: return {};
  }
  return {};
}

// Empty when `image` holds the sample picture of `content`, else what differs.
std::string checkPicture(Content content, const PlanarImage& image) {
  if (content == Content::kBmp) {
    if (image.width != 7 || image.height != 5 || image.hasAlpha()) return "wrong BMP layout";
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < 7; ++x) {
        const auto bgr = test::bmpPixel(x, y);
        const size_t i = y * 7 + x;
        if (image.planeR[i] != bgr[2] || image.planeG[i] != bgr[1] || image.planeB[i] != bgr[0]) {
          return "BMP pixel " + std::to_string(x) + "," + std::to_string(y);
        }
      }
    }
    return {};
  }
  return test::comparePixels(test::decodePng(test::bloatedPng(1)), image);
}

TEST(ImageLoader, ReadsEveryPictureWhateverItsName) {
  const struct {
    const char* name;
    Content content;
  } cases[] = {
      {"plain.png", Content::kPng},
      {"named.bmp", Content::kPng},        // the BMP reader refuses it, the PNG reader reads it
      {"data.txt", Content::kPng},         // no known extension: straight to the fallbacks
      {"noextension", Content::kPng},
      {"upper.PNG", Content::kPng},
      {"picture.PNG", Content::kBmp},      // strict PNG refuses, the BMP reader reads it
      {"plain.bmp", Content::kBmp},
      {".png", Content::kBmp},             // a leading dot is no extension
      {"cut.png", Content::kPngWithoutIend},  // strict refuses, the tolerant reading accepts
  };
  const test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name, bytesOf(c.content));
    PlanarImage image;
    ASSERT_EQ(loadImage(path.string(), image), kLoadOk);
    EXPECT_EQ(checkPicture(c.content, image), "");
    EXPECT_EQ(image.sourceBitDepth, 8);
  }
}

TEST(ImageLoader, RefusesWhatNoReaderReads) {
  const test::TempDir dir;
  dir.write("notes.png", bytesOf(Content::kText));
  dir.write("notes.bmp", bytesOf(Content::kText));
  dir.write("empty.png", bytesOf(Content::kEmpty));
  std::filesystem::create_directory(dir / "folder.png");
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"notes.png", kLoadNotReadable}, {"notes.bmp", kLoadNotReadable},
      {"empty.png", kLoadNotReadable}, {"folder.png", kLoadCannotOpen},
      {"missing.png", kLoadCannotOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanarImage image;
    EXPECT_EQ(loadImage((dir / c.name).string(), image), c.result);
    EXPECT_EQ(image.width, 0);
    EXPECT_TRUE(image.planeR.empty());
  }
}

}  // namespace
}  // namespace squashling
