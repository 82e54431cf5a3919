/*
 * Tests how decide_png_layout turns a PlanarImage into a PNG plan: colour type, bit depth,
 * palette, tRNS list, packed row buffer and whether pHYs is written. It also covers the rounding
 * helpers to_8_bit and to_16_bit and apply_transparent_fill. Each case builds a small image with
 * the shared fill helpers and calls the decision with the palette and sorting switched on or off.
 * It then reads the answer from the layout fields, unpacking palette indices from the row bytes by
 * hand. The decision can rewrite pixels of the image it is given, so images are passed by mutable
 * reference.
 */
#include "encoder/png_layout.h"

#include <gtest/gtest.h>

#include "support/image_builders.h"

namespace squashling {
namespace {

using test::fillImage;
using test::fillWithColourCount;
using test::Rgba;

// Fixes the first flag to false, the 8-bit path; only the 16-bit test calls decide_png_layout with
// true.
PngLayout decide(PlanarImage& image, bool allowPalette = true, bool sort = true) {
  return decide_png_layout(image, false, allowPalette, sort);
}

TEST(PngLayout, OpaqueColourCountChoosesTypeAndDepth) {
  struct Case {
    int colours;
    uint8_t colourType;
    uint8_t bitDepth;
  };
  // Depth is the smallest that holds the count: up to 2 colours 1 bit, 4 two bits, 16 four bits,
  // 256 eight bits; 257 leaves the palette for 8-bit truecolour.
  const Case cases[] = {{1, 3, 1},  {2, 3, 1},   {3, 3, 2},   {4, 3, 2}, {5, 3, 4},
                        {16, 3, 4}, {17, 3, 8},  {256, 3, 8}, {257, 2, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    PlanarImage image;
    fillWithColourCount(image, 33, 17, c.colours);
    const PngLayout layout = decide(image);
    EXPECT_EQ(layout.colour_type, c.colourType);
    EXPECT_EQ(layout.bit_depth, c.bitDepth);
    EXPECT_TRUE(layout.transparency.empty());
    if (c.colourType == 3) {
      // The palette holds exactly the colours used, not padded to a power of two for its depth.
      EXPECT_EQ(layout.palette.size(), static_cast<size_t>(c.colours));
    }
  }
}

TEST(PngLayout, GreyBecomesIndexedOrTruecolourNeverGrey) {
  PlanarImage image;
  // The 16 pixels are greys 0 to 15, so even a grey source goes to a palette, or to truecolour
  // without one, not to grey.
  fillImage(image, 4, 4, false, [](int32_t x, int32_t y) -> Rgba {
    const float v = static_cast<float>(x * 4 + y);
    return {v, v, v, 255};
  });
  image.sourceIsGrey = true;
  EXPECT_EQ(decide(image).colour_type, kColourTypeIndexed);
  EXPECT_EQ(decide(image, false).colour_type, kColourTypeTruecolour);
}

TEST(PngLayout, OpaqueAlphaPlaneCountsAsNoAlpha) {
  PlanarImage image;
  // Every alpha is 255, so the alpha plane is ignored: no tRNS list, and RGB rather than RGBA when
  // the palette is off.
  fillImage(image, 5, 5, true, [](int32_t x, int32_t) -> Rgba { return {float(x), 9, 9, 255}; });
  PngLayout layout = decide(image);
  EXPECT_EQ(layout.colour_type, kColourTypeIndexed);
  EXPECT_TRUE(layout.transparency.empty());
  layout = decide(image, false);
  EXPECT_EQ(layout.colour_type, kColourTypeTruecolour);
}

// A two-level image with one opaque colour: key entry, the unused fill entry, the colour.
TEST(PngLayout, TwoLevelAlphaGetsTransparentKeyEntry) {
  for (bool sort : {true, false}) {
    for (bool transparentFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << "sort " << sort << " transparent first " << transparentFirst);
      PlanarImage image;
      fillImage(image, 6, 2, true, [&](int32_t x, int32_t y) -> Rgba {
        const bool transparent = ((x + y) % 2 == 0) == transparentFirst;
        // Transparent pixels carry different colours, yet all must share the single key entry.
        return transparent ? Rgba{float(x * 40), 3, 200, 0} : Rgba{10, 20, 30, 255};
      });
      const PngLayout layout = decide(image, true, sort);
      EXPECT_EQ(layout.colour_type, kColourTypeIndexed);
      EXPECT_EQ(layout.bit_depth, 2);
      ASSERT_EQ(layout.palette.size(), 3u);
      EXPECT_EQ(layout.transparency, std::vector<uint8_t>{0});
      const auto isBlack = [&](size_t i) {
        return layout.palette[i].red + layout.palette[i].green + layout.palette[i].blue == 0;
      };
      EXPECT_TRUE(isBlack(0));
      // Sorting by alpha puts the unused transparent fill entry right after the key.
      if (sort) {
        EXPECT_TRUE(isBlack(1));
      }
      // Every transparent pixel has index 0, every opaque one the entry of its colour.
      for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
          // Two-bit indices pack four pixels per byte with the first pixel in the top bits: pixel
          // x=5 sits in byte 1 at shift 6 - 2*1 = 4.
          const uint8_t byte = layout.row_buffer[y * layout.row_bytes + x / 4];
          const int index = (byte >> (6 - 2 * (x % 4))) & 3;
          if (image.rowsA[y][x] == 0.0f) {
            EXPECT_EQ(index, 0) << x << "," << y;
          } else {
            EXPECT_EQ(layout.palette[index].green, 20) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(PngLayout, TwoLevelPaletteLimitIs254OpaqueColours) {
  // 254 opaque colours plus the key and the fill entry make exactly 256 entries; one more opaque
  // colour would need 257, so that image falls back to RGBA.
  for (int opaque : {254, 255}) {
    SCOPED_TRACE(opaque);
    PlanarImage image;
    fillImage(image, opaque + 1, 1, true, [&](int32_t x, int32_t) -> Rgba {
      if (x == opaque) return {0, 0, 0, 0};
      return {float(x), 1, 2, 255};
    });
    const PngLayout layout = decide(image);
    if (opaque == 254) {
      EXPECT_EQ(layout.colour_type, kColourTypeIndexed);
      EXPECT_EQ(layout.palette.size(), 256u);
    } else {
      EXPECT_EQ(layout.colour_type, kColourTypeTruecolourAlpha);
    }
  }
}

TEST(PngLayout, FullyTransparentImageIsOneBitWithWhiteFill) {
  PlanarImage image;
  // With nothing opaque the palette is just the key and a white fill entry, two entries at 1 bit,
  // and the transparent pixels of the image itself are rewritten to white.
  fillImage(image, 3, 3, true, [](int32_t x, int32_t y) -> Rgba { return {float(x), float(y), 5, 0}; });
  const PngLayout layout = decide(image);
  EXPECT_EQ(layout.colour_type, kColourTypeIndexed);
  EXPECT_EQ(layout.bit_depth, 1);
  EXPECT_EQ(layout.palette.size(), 2u);
  EXPECT_EQ(layout.transparency, std::vector<uint8_t>{0});
  EXPECT_EQ(image.rowsR[2][1], 255.0f);  // the fill reached the image
  EXPECT_EQ(image.rowsB[0][0], 255.0f);
}

// Opaque pure black must not collide with the transparent key colour.
TEST(PngLayout, KeyColourAvoidsOpaqueBlack) {
  PlanarImage image;
  fillImage(image, 3, 1, true, [](int32_t x, int32_t) -> Rgba {
    if (x == 0) return {0, 0, 0, 255};
    if (x == 1) return {1, 0, 0, 255};
    return {50, 50, 50, 0};
  });
  const PngLayout layout = decide(image, true, false);
  ASSERT_EQ(layout.colour_type, kColourTypeIndexed);
  // Entry 0 is the key (red 2, written black); the black and the (1,0,0) pixels keep own entries.
  const uint8_t byte = layout.row_buffer[0];
  // The first three pixels sit in the top three two-bit fields of the first byte.
  const int first = (byte >> 6) & 3, second = (byte >> 4) & 3, third = (byte >> 2) & 3;
  EXPECT_NE(first, 0);
  EXPECT_NE(second, 0);
  EXPECT_EQ(third, 0);
  EXPECT_EQ(layout.palette[first].red, 0);
  EXPECT_EQ(layout.palette[second].red, 1);
}

// First-seen entries 1 to 5 have alphas 255, 128, 255, 64, 255. Sorted, translucent entries come
// first in rising alpha, so tRNS is {64, 128} and the opaque ones follow unlisted; unsorted, tRNS
// must run up to entry 4, the last translucent one, repeating 255 for opaque entries, and only
// entry 5 is left out.
TEST(PngLayout, GradedAlphaTransparencyListDependsOnSorting) {
  PlanarImage image;
  // First-occurrence order: opaque, half, opaque, quarter, opaque.
  const Rgba colours[] = {{1, 1, 1, 255}, {2, 2, 2, 128}, {3, 3, 3, 255}, {4, 4, 4, 64}, {5, 5, 5, 255}};
  fillImage(image, 5, 1, true, [&](int32_t x, int32_t) { return colours[x]; });
  PngLayout sorted = decide(image, true, true);
  EXPECT_EQ(sorted.colour_type, kColourTypeIndexed);
  EXPECT_EQ(sorted.transparency, (std::vector<uint8_t>{64, 128}));
  PngLayout unsorted = decide(image, true, false);
  EXPECT_EQ(unsorted.transparency, (std::vector<uint8_t>{255, 128, 255, 64}));
}

// 257 exact float colours that round to few bytes: a palette would lose the fractions.
TEST(PngLayout, GradedAlphaWithManyFloatColoursStaysTruecolour) {
  PlanarImage image;
  fillImage(image, 300, 1, true, [](int32_t x, int32_t) -> Rgba {
    // Reds step by 1/1024 from 100 to about 100.29, so all 300 round to the byte 100 yet are
    // distinct floats.
    return {100.0f + float(x) / 1024.0f, 7, 7, 128};
  });
  EXPECT_EQ(decide(image).colour_type, kColourTypeTruecolourAlpha);
}

TEST(PngLayout, OutOfRangeSamplesAreClamped) {
  PlanarImage image;
  fillImage(image, 300, 1, false, [](int32_t x, int32_t) -> Rgba {
    // Red and blue (x % 256, x / 256) keep all 300 colours distinct; pixel 0's red must clamp to 0
    // and pixel 1's green to 255, which at three bytes per pixel are row bytes 0 and 4.
    return {x == 0 ? -2000.0f : float(x % 256), x == 1 ? 999.0f : 0.0f, float(x / 256), 255};
  });
  const PngLayout layout = decide(image);
  ASSERT_EQ(layout.colour_type, kColourTypeTruecolour);
  EXPECT_EQ(layout.row_buffer[0], 0);
  EXPECT_EQ(layout.row_buffer[4], 255);
}

TEST(PngLayout, RoundsHalfToEven) {
  struct Case {
    float in;
    uint8_t out8;
  };
  // Ties go to the even neighbour: 126.5 to 126, 127.5 to 128, 254.5 to 254.
  for (const Case& c : {Case{126.5f, 126}, Case{127.5f, 128}, Case{0.49f, 0}, Case{254.5f, 254}}) {
    EXPECT_EQ(to_8_bit(c.in), c.out8) << c.in;
  }
  // to_16_bit scales by 256 first: 255.99609375 is 65535/256 and 1.0 gives 256, while 0.5/256 and
  // 1.5/256 become the ties 0.5 and 1.5, rounding to 0 and 2.
  EXPECT_EQ(to_16_bit(255.99609375f), 65535);
  EXPECT_EQ(to_16_bit(1.0f), 256);
  EXPECT_EQ(to_16_bit(0.5f / 256.0f), 0);
  EXPECT_EQ(to_16_bit(1.5f / 256.0f), 2);
}

TEST(PngLayout, SixteenBitTypes) {
  struct Case {
    bool alpha;
    bool grey;
    uint8_t colourType;
    size_t bytesPerPixel;
  };
  // Grey without alpha is type 0 at 2 bytes per pixel, grey with alpha type 4 at 4, colour type 2
  // at 6 and type 6 at 8.
  const Case cases[] = {{false, true, 0, 2}, {false, false, 2, 6}, {true, true, 4, 4}, {true, false, 6, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colourType);
    PlanarImage image;
    fillImage(image, 3, 2, c.alpha, [&](int32_t x, int32_t y) -> Rgba {
      const float v = float(x * 1000 + y) / 256.0f;
      return {v, c.grey ? v : v + 1, v, 100.5f};
    });
    // The grey-with-alpha case still expects type 4 although sourceIsGrey stays false there; its
    // alpha of 100.5 is not opaque, so the alpha plane is kept.
    image.sourceIsGrey = c.grey && !c.alpha;
    image.resolutionX = image.resolutionY = 3000;
    const PngLayout layout = decide_png_layout(image, true, true, true);
    EXPECT_EQ(layout.bit_depth, 16);
    EXPECT_EQ(layout.colour_type, c.colourType);
    EXPECT_EQ(layout.bytes_per_pixel, c.bytesPerPixel);
    // Both resolutions are set, yet the 16-bit layout does not ask for pHYs.
    EXPECT_FALSE(layout.write_resolution);
    // Pixel (2, 1) = 2001 / 256: high byte first.
    const uint8_t* p = layout.row_buffer.data() + layout.row_bytes + 2 * c.bytesPerPixel;
    EXPECT_EQ(p[0] * 256 + p[1], 2001);
  }
}

TEST(PngLayout, ResolutionNeedsBothValues) {
  PlanarImage image;
  fillWithColourCount(image, 2, 2, 2);
  image.resolutionX = 2835;
  image.resolutionY = 0;
  EXPECT_FALSE(decide(image).write_resolution);
  image.resolutionY = 2835;
  EXPECT_TRUE(decide(image).write_resolution);
}

TEST(PngLayout, OneBitRowsArePackedWithZeroPadding) {
  PlanarImage image;
  fillImage(image, 9, 1, false, [](int32_t x, int32_t) -> Rgba {
    const float v = x % 2 == 0 ? 255.0f : 0.0f;
    return {v, v, v, 255};
  });
  // Nine 1-bit pixels need two bytes: the ninth pixel, index 0, takes the top bit of the second
  // byte and the seven padding bits must stay zero.
  const PngLayout layout = decide(image, true, false);
  ASSERT_EQ(layout.bit_depth, 1);
  ASSERT_EQ(layout.row_bytes, 2u);
  // White first (entry 0): pixels 0,2,4,6,8 are index 0, the others index 1.
  EXPECT_EQ(layout.row_buffer[0], 0b01010101);
  EXPECT_EQ(layout.row_buffer[1], 0b00000000);
}

TEST(PngLayout, TransparentFillIsIdempotentAndOnlyForTwoLevelAlpha) {
  PlanarImage image;
  fillImage(image, 3, 1, true, [](int32_t x, int32_t) -> Rgba {
    return x == 1 ? Rgba{9, 8, 7, 255} : Rgba{float(x), 0, 0, 0};
  });
  // Pixels 0 and 2 end up with the red and blue of the opaque pixel and the call reports a change;
  // the second call finds nothing left to change.
  EXPECT_TRUE(apply_transparent_fill(image));
  EXPECT_EQ(image.rowsR[0][0], 9.0f);
  EXPECT_EQ(image.rowsB[0][2], 7.0f);
  EXPECT_FALSE(apply_transparent_fill(image));

  PlanarImage graded;
  fillImage(graded, 2, 1, true, [](int32_t x, int32_t) -> Rgba { return {float(x), 0, 0, x == 0 ? 0.0f : 100.0f}; });
  // An alpha of 100 makes the alpha graded, so the fill does nothing and the transparent pixel
  // keeps red 0.
  EXPECT_FALSE(apply_transparent_fill(graded));
  EXPECT_EQ(graded.rowsR[0][0], 0.0f);
}

}  // namespace
}  // namespace squashling
