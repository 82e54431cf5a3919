#include "quantize/palette_quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "common/colour_count.h"
#include "common/random.h"
#include "quantize/palette_mapping.h"
#include "support/corpus.h"
#include "support/image_builders.h"
#include "support/png_decode.h"

// Allocation failure on demand: while `refuseFrom` is non-zero, every request of at least that
// many bytes fails. Replacing the global operator new affects this test program only; every
// form is replaced, since a sanitizer runtime does not forward the array forms to the others.
namespace {
size_t refuseFrom = 0;

void* allocate(size_t size, size_t alignment) {
  if (refuseFrom != 0 && size >= refuseFrom) throw std::bad_alloc();
  const size_t rounded = (std::max<size_t>(size, 1) + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, rounded)) return p;
  throw std::bad_alloc();
}
}  // namespace

// GCC cannot see that this aligned_alloc-based new and free-based delete belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(size_t size, std::align_val_t a) {
  return allocate(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a) {
  return allocate(size, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace squashling {
namespace {

using test::Rgba;

class RefuseAllocations {
 public:
  explicit RefuseAllocations(size_t bytes) { refuseFrom = bytes; }
  ~RefuseAllocations() { refuseFrom = 0; }
};

size_t coloursOf(const PlanarImage& image) {
  return countDistinctColours(image, image.hasAlpha(), 1u << 20);
}

std::vector<float> samplesOf(const PlanarImage& image) {
  std::vector<float> all = image.planeR;
  all.insert(all.end(), image.planeG.begin(), image.planeG.end());
  all.insert(all.end(), image.planeB.begin(), image.planeB.end());
  all.insert(all.end(), image.planeA.begin(), image.planeA.end());
  return all;
}

// A smooth colour field with far more than 256 colours.
Rgba gradient(int32_t x, int32_t y) {
  return {static_cast<float>((x * 7 + y) % 256), static_cast<float>((y * 5) % 256),
          static_cast<float>((x * 3 + y * 2) % 256), 255.0f};
}

// Visible pixels must carry palette colours: integer samples within 0..255.
void expectCleanVisibleSamples(const PlanarImage& image) {
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    if (image.hasAlpha() && image.planeA[i] == 0.0f) continue;
    for (const float v : {image.planeR[i], image.planeG[i], image.planeB[i]}) {
      ASSERT_TRUE(v >= 0.0f && v <= 255.0f && v == std::nearbyint(v))
          << "pixel " << i << " sample " << v;
    }
  }
}

TEST(PaletteQuantizer, EmptyImageIsLeftAlone) {
  for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    PlanarImage image;
    image.allocate(w, h, true);
    quantizeImage(image, kDefaultDitherScale);
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(image.pixelCount(), 0u);
  }
}

// At most 256 colours: the picture comes back exactly, with no noise or diffusion, in every
// alpha mode. Transparent pixels of a two-level alpha picture may change colour (it is hidden).
TEST(PaletteQuantizer, PictureWithFewColoursIsUnchanged) {
  struct Case {
    const char* what;
    bool alpha;
    test::PixelFunction pixel;
  };
  const Case cases[] = {
      {"256 opaque colours", false,
       [](int32_t x, int32_t y) -> Rgba {
         const int i = (x + 16 * y) % 256;
         return {static_cast<float>(i), static_cast<float>(255 - i),
                 static_cast<float>((i * 7) % 256), 255};
       }},
      {"two-level alpha, 255 opaque colours, a hidden colour seen first", true,
       [](int32_t x, int32_t y) -> Rgba {
         if (x == 0 && y == 0) return {1, 2, 3, 0};  // the one colour only a hidden pixel has
         const int i = (x + 16 * y) % 255;
         return {static_cast<float>(i), 9, static_cast<float>(255 - i), 255};
       }},
      {"graded alpha, 200 colours", true,
       [](int32_t x, int32_t y) -> Rgba {
         const int i = (x + 16 * y) % 200;
         return {static_cast<float>(i), 50, 60, static_cast<float>(i + 30)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanarImage image;
    test::fillImage(image, 16, 17, c.alpha, c.pixel);
    PlanarImage original;
    test::fillImage(original, 16, 17, c.alpha, c.pixel);
    quantizeImage(image, kDefaultDitherScale);
    for (size_t i = 0; i < image.pixelCount(); ++i) {
      if (c.alpha) {
        ASSERT_EQ(image.planeA[i], original.planeA[i]) << i;
      }
      if (c.alpha && original.planeA[i] == 0.0f) continue;
      ASSERT_EQ(image.planeR[i], original.planeR[i]) << i;
      ASSERT_EQ(image.planeG[i], original.planeG[i]) << i;
      ASSERT_EQ(image.planeB[i], original.planeB[i]) << i;
    }
  }
}

// A 16-bit source stores fractions; with few colours each sample is rounded, ties to even.
TEST(PaletteQuantizer, FewSixteenBitColoursRoundTiesToEven) {
  const float values[] = {126.5f, 127.5f, 0.25f, 254.75f};
  const float rounded[] = {126.0f, 128.0f, 0.0f, 255.0f};
  PlanarImage image;
  test::fillImage(image, 4, 3, false, [&](int32_t x, int32_t) -> Rgba {
    return {values[x], values[(x + 1) % 4], values[(x + 2) % 4], 255};
  });
  quantizeImage(image, kDefaultDitherScale);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(image.rowsR[y][x], rounded[x]);
      EXPECT_EQ(image.rowsG[y][x], rounded[(x + 1) % 4]);
      EXPECT_EQ(image.rowsB[y][x], rounded[(x + 2) % 4]);
    }
  }
}

// Shapes and alpha modes that go through clustering and diffusion: at most 256 colours come
// out, only palette colours are visible, and a second run (after other draws from the
// generator) gives the same samples.
TEST(PaletteQuantizer, ManyColoursEndWithAtMost256AndRepeatExactly) {
  struct Case {
    const char* what;
    int32_t width, height;
    bool alpha;
    test::PixelFunction pixel;
  };
  const Case cases[] = {
      {"257 colours", 257, 1, false,
       [](int32_t x, int32_t) -> Rgba {
         return {static_cast<float>(x % 256), static_cast<float>(x / 256), 0, 255};
       }},
      {"opaque gradient", 64, 48, false, gradient},
      {"width 1", 1, 400, false, [](int32_t, int32_t y) { return gradient(y, y / 3); }},
      {"one row", 600, 1, false, [](int32_t x, int32_t) { return gradient(x, x / 5); }},
      {"graded alpha", 64, 48, true,
       [](int32_t x, int32_t y) -> Rgba {
         Rgba p = gradient(x, y);
         p[3] = static_cast<float>((x * 4) % 256);
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanarImage first;
    test::fillImage(first, c.width, c.height, c.alpha, c.pixel);
    ASSERT_GT(coloursOf(first), 256u) << "test picture is broken";
    quantizeImage(first, kDefaultDitherScale);
    EXPECT_LE(coloursOf(first), 256u);
    expectCleanVisibleSamples(first);

    PlanarImage second;
    test::fillImage(second, c.width, c.height, c.alpha, c.pixel);
    seedRandom(1234);
    randomDraw();
    quantizeImage(second, kDefaultDitherScale);
    EXPECT_EQ(samplesOf(first), samplesOf(second));
  }
}

// Two-level alpha through clustering: alpha ends exactly 0 or 255, the opaque pixels use at
// most 255 colours, and the transparent ones carry the unset colour -2000.
TEST(PaletteQuantizer, TwoLevelAlphaClusteringKeepsEntry255ForTransparent) {
  PlanarImage image;
  test::fillImage(image, 64, 48, true, [](int32_t x, int32_t y) -> Rgba {
    Rgba p = gradient(x, y);
    p[3] = (x + y) % 3 == 0 ? 0.3f : 254.7f;  // within 0.5 of 0 or 255
    return p;
  });
  quantizeImage(image, kDefaultDitherScale);
  size_t transparent = 0;
  PlanarImage opaque;
  opaque.allocate(static_cast<int32_t>(image.pixelCount()), 1, false);
  size_t opaqueCount = 0;
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    ASSERT_TRUE(image.planeA[i] == 0.0f || image.planeA[i] == 255.0f) << image.planeA[i];
    if (image.planeA[i] == 0.0f) {
      ++transparent;
      EXPECT_EQ(image.planeR[i], -2000.0f);
      EXPECT_EQ(image.planeG[i], -2000.0f);
      EXPECT_EQ(image.planeB[i], -2000.0f);
    } else {
      opaque.planeR[opaqueCount] = image.planeR[i];
      opaque.planeG[opaqueCount] = image.planeG[i];
      opaque.planeB[opaqueCount++] = image.planeB[i];
    }
  }
  EXPECT_EQ(transparent, image.pixelCount() / 3);
  opaque.planeR.resize(opaqueCount);
  opaque.planeG.resize(opaqueCount);
  opaque.planeB.resize(opaqueCount);
  opaque.width = static_cast<int32_t>(opaqueCount);
  EXPECT_LE(coloursOf(opaque), 255u);
  expectCleanVisibleSamples(image);
}

// More than 256 colours only because of hidden pixels: the clustering sees one opaque colour,
// every other centre comes back empty, and each opaque pixel keeps that colour.
TEST(PaletteQuantizer, OneOpaqueColourAmongManyHiddenColours) {
  PlanarImage image;
  test::fillImage(image, 40, 30, true, [](int32_t x, int32_t y) -> Rgba {
    if (x % 4 == 0) return {12, 34, 56, 255};
    return {static_cast<float>(x * 6), static_cast<float>(y * 8), 3, 0};
  });
  quantizeImage(image, kDefaultDitherScale);
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    if (image.planeA[i] == 0.0f) continue;
    ASSERT_EQ(image.planeR[i], 12.0f);
    ASSERT_EQ(image.planeG[i], 34.0f);
    ASSERT_EQ(image.planeB[i], 56.0f);
  }
}

TEST(PaletteQuantizer, GradedAlphaBelowHalfBecomesTransparentBlack) {
  PlanarImage image;
  test::fillImage(image, 4, 1, true, [](int32_t x, int32_t) -> Rgba {
    return {100, 150, 200, x == 0 ? 0.4f : 128.0f};
  });
  quantizeImage(image, kDefaultDitherScale);
  EXPECT_EQ(image.planeR[0], 0.0f);
  EXPECT_EQ(image.planeG[0], 0.0f);
  EXPECT_EQ(image.planeB[0], 0.0f);
  EXPECT_EQ(image.planeA[0], 0.0f);
  EXPECT_EQ(image.planeR[1], 100.0f);
  EXPECT_EQ(image.planeA[1], 128.0f);
}

// Alpha 0.5 (a 16-bit source) is not normalised, and its entry rounds to alpha 0: the pixel must
// still land on its own, now invisible, entry and not on the visible one of the same colour.
TEST(PaletteQuantizer, HalfAlphaPixelStaysInvisible) {
  PlanarImage image;
  const float alpha[3] = {0.5f, 255.0f, 128.0f};  // 128: graded, not two-level
  test::fillImage(image, 3, 1, true, [&](int32_t x, int32_t) -> Rgba {
    return {200, 200, 200, alpha[x]};
  });
  quantizeImage(image, kDefaultDitherScale);
  EXPECT_EQ(image.planeA[0], 0.0f);
  EXPECT_EQ(image.planeA[1], 255.0f);
  EXPECT_EQ(image.planeA[2], 128.0f);
}

// Graded alpha through clustering: pixels that were fully transparent stay fully transparent.
// They were normalised to (0, 0, 0, 0), and an entry that ends with alpha 0 gets colour 0 too,
// whatever undoing the pull gave it, so they match it exactly.
TEST(PaletteQuantizer, GradedAlphaTransparentPixelsStayTransparent) {
  PlanarImage image;
  test::fillImage(image, 64, 48, true, [](int32_t x, int32_t y) -> Rgba {
    if (x < 32)
      return {static_cast<float>(x * 8), static_cast<float>(y * 5), 77, x % 2 == 0 ? 0.0f : 0.3f};
    Rgba p = gradient(x, y);
    p[3] = static_cast<float>(100 + (y * 3) % 156);
    return p;
  });
  quantizeImage(image, kDefaultDitherScale);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      ASSERT_EQ(image.rowsA[y][x], 0.0f) << x << "," << y;
      ASSERT_EQ(image.rowsR[y][x], 0.0f) << x << "," << y;
      ASSERT_EQ(image.rowsG[y][x], 0.0f) << x << "," << y;
      ASSERT_EQ(image.rowsB[y][x], 0.0f) << x << "," << y;
    }
  }
  EXPECT_LE(coloursOf(image), 256u);
}

// Dithers a grey picture (given as its working values, raster order) to black and white and
// returns the working values afterwards: samples plus received error and noise.
std::vector<float> ditherToBlackAndWhite(const std::vector<float>& grey, int32_t width,
                                         int32_t height) {
  const std::vector<double> entries = {0, 0, 0, 255, 255, 255};
  const quantize::PaletteSearch palette(entries, 3);
  std::vector<float> planes[3] = {grey, grey, grey};
  quantize::MappingPlanes view;
  view.channels = {planes[0].data(), planes[1].data(), planes[2].data(), nullptr};
  view.width = width;
  view.height = height;
  std::vector<int32_t> indices(grey.size());
  seedRandom(25);
  quantize::mapDithered(view, palette, {0, 0, 0}, kDefaultDitherScale, indices);
  return planes[0];
}

// Row 0 runs right to left: a grey pixel on the right passes error to its left neighbour, one
// on the left (scanned last) passes nothing to anyone.
TEST(PaletteMapping, FirstRowDiffusesLeftwards) {
  const std::vector<float> right = ditherToBlackAndWhite({0, 0, 0, 0, 0, 100}, 6, 1);
  EXPECT_GT(right[4], 0.0f);
  const std::vector<float> left = ditherToBlackAndWhite({100, 0, 0, 0, 0, 0}, 6, 1);
  EXPECT_EQ(std::vector<float>(left.begin() + 1, left.end()), std::vector<float>(5, 0.0f));
}

// Width 1: every pixel is on the border, and the pixel below is the only neighbour there is.
TEST(PaletteMapping, SingleColumnPassesErrorDown) {
  const std::vector<float> column = ditherToBlackAndWhite({100, 0, 0}, 1, 3);
  EXPECT_GT(column[1], 0.0f);
}

// Running out of memory for the quantizer's own arrays throws before the picture is touched.
TEST(PaletteQuantizer, OutOfMemoryLeavesThePictureUntouched) {
  PlanarImage image;
  test::fillImage(image, 64, 64, true, [](int32_t x, int32_t y) -> Rgba {
    Rgba p = gradient(x, y);
    p[3] = (x + y) % 2 == 0 ? 254.7f : 0.2f;
    return p;
  });
  const std::vector<float> before = samplesOf(image);
  {
    RefuseAllocations refuse(64 * 64 * 3 * 8 / 4);
    EXPECT_THROW(quantizeImage(image, kDefaultDitherScale), std::bad_alloc);
  }
  EXPECT_EQ(samplesOf(image), before);
}

// When the clustering cannot get memory for the whole picture it retries on the top part; here
// only part of the top rows (reds, without blue) fits, so the blue bottom rows end with a
// palette without blue.
TEST(PaletteQuantizer, ClusteringRetriesOnTheTopOfThePicture) {
  const int32_t width = 64;
  const int32_t height = 64;
  const auto pixel = [](int32_t x, int32_t y) -> Rgba {
    if (y < 40) return {static_cast<float>(128 + x), static_cast<float>(y * 4), 0, 255};
    return {0, static_cast<float>(x), static_cast<float>(128 + y), 255};
  };
  PlanarImage image;
  test::fillImage(image, width, height, false, pixel);
  {
    // Between the point list (24 bytes a pixel) and the clustering's cell pool (over 200).
    RefuseAllocations refuse(static_cast<size_t>(width * height) * 64);
    quantizeImage(image, kDefaultDitherScale);
  }
  EXPECT_LE(coloursOf(image), 256u);
  expectCleanVisibleSamples(image);
  for (int32_t x = 0; x < width; ++x) EXPECT_LT(image.rowsB[height - 1][x], 64.0f) << x;
}

// When no clustering attempt succeeds (too few points to retry), the picture still ends with a
// sound palette: an even grid, so every visible sample is a multiple of 51.
TEST(PaletteQuantizer, FailedClusteringFallsBackToAGridPalette) {
  PlanarImage image;
  test::fillImage(image, 30, 30, true, [](int32_t x, int32_t y) -> Rgba {
    if ((x + y * 30) % 9 == 0)
      return {static_cast<float>(x * 8), 100, static_cast<float>(y * 8), 255};
    return {static_cast<float>(x), static_cast<float>(y), 7, 0};  // many hidden colours
  });
  {
    RefuseAllocations refuse(12 * 1024);  // the clustering's cell pool needs about 25 KB
    quantizeImage(image, kDefaultDitherScale);
  }
  size_t opaque = 0;
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    if (image.planeA[i] == 0.0f) continue;
    ++opaque;
    for (const float v : {image.planeR[i], image.planeG[i], image.planeB[i]}) {
      EXPECT_EQ(std::fmod(v, 51.0f), 0.0f) << v;
      EXPECT_GE(v, 0.0f);
    }
  }
  EXPECT_EQ(opaque, 100u);
}

TEST(PaletteQuantizer, CorpusPhotosEndWithAtMost256Colours) {
  SQUASHLING_REQUIRE_CORPUS();
  for (const auto& path : test::corpusFiles({".png"})) {
    if (path.parent_path().filename() != "photos") continue;
    SCOPED_TRACE(path.filename().string());
    PlanarImage image;
    test::toPlanarImage(test::decodePngFile(path), image);
    quantizeImage(image, kDefaultDitherScale);
    EXPECT_LE(coloursOf(image), 256u);
    expectCleanVisibleSamples(image);
  }
}

}  // namespace
}  // namespace squashling
