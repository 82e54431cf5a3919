/*
 * Tests that allocate lays each colour plane out as one contiguous float buffer with one pointer
 * per row into it. They also check that allocate reuses storage when the size and alpha choice
 * stay the same, and builds or frees the alpha plane when that choice changes. reset and dropAlpha
 * must clear pixels while keeping the facts a reader stored. Sizes that cannot be represented must
 * throw std::bad_alloc and leave the image empty.
 */
#include "image/planar_image.h"

#include <gtest/gtest.h>

#include <limits>
#include <new>

namespace squashling {
namespace {

// For a 7x5 image, row y starts y*7 floats into its plane, so row 4 sits at offset 28 and each
// plane holds 35 samples.
TEST(PlanarImage, RowsPointIntoContiguousPlanes) {
  PlanarImage image;
  image.allocate(7, 5, true);
  ASSERT_TRUE(image.hasAlpha());
  for (int32_t y = 0; y < 5; ++y) {
    EXPECT_EQ(image.rowsR[y], image.planeR.data() + y * 7);
    EXPECT_EQ(image.rowsG[y], image.planeG.data() + y * 7);
    EXPECT_EQ(image.rowsB[y], image.planeB.data() + y * 7);
    EXPECT_EQ(image.rowsA[y], image.planeA.data() + y * 7);
  }
  EXPECT_EQ(image.planeR.size(), 35u);
}

TEST(PlanarImage, ZeroHeightKeepsSizesButMakesNoPlanes) {
  PlanarImage image;
  // A height of 0 gives 0 samples, so no plane and no row pointers are made, yet the width is
  // still recorded.
  image.allocate(5, 0, false);
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 0);
  EXPECT_TRUE(image.planeR.empty());
  EXPECT_TRUE(image.rowsR.empty());
  EXPECT_FALSE(image.hasAlpha());
}

TEST(PlanarImage, SameSizeAndAlphaKeepsSamples) {
  PlanarImage image;
  image.allocate(3, 3, false);
  image.rowsG[2][1] = 42.5f;
  const float* before = image.planeG.data();
  // With the same dimensions and alpha choice, allocate reuses the existing buffer, so both the
  // data pointer and the written sample survive.
  image.allocate(3, 3, false);
  EXPECT_EQ(image.planeG.data(), before);
  EXPECT_EQ(image.rowsG[2][1], 42.5f);
}

TEST(PlanarImage, ChangingAlphaChoiceReallocates) {
  PlanarImage image;
  image.allocate(3, 3, false);
  // Turning alpha on adds a 9-sample alpha plane; turning it off again empties that plane.
  image.allocate(3, 3, true);
  EXPECT_TRUE(image.hasAlpha());
  EXPECT_EQ(image.planeA.size(), 9u);
  image.allocate(3, 3, false);
  EXPECT_FALSE(image.hasAlpha());
  EXPECT_TRUE(image.planeA.empty());
}

TEST(PlanarImage, ResetKeepsTheReadersFacts) {
  PlanarImage image;
  image.sourceBitDepth = 16;
  image.sourceIsGrey = true;
  image.resolutionX = 2835;
  image.resolutionY = 2834;
  image.allocate(4, 4, true);
  // reset clears the dimensions and pixels but leaves bit depth, greyness and resolution alone,
  // since a reader sets those apart from allocate.
  image.reset();
  EXPECT_EQ(image.width, 0);
  EXPECT_TRUE(image.planeR.empty());
  EXPECT_FALSE(image.hasAlpha());
  EXPECT_EQ(image.sourceBitDepth, 16);
  EXPECT_TRUE(image.sourceIsGrey);
  EXPECT_EQ(image.resolutionX, 2835u);
  EXPECT_EQ(image.resolutionY, 2834u);
}

TEST(PlanarImage, DroppingAlphaLeavesColourPlanes) {
  PlanarImage image;
  image.allocate(2, 2, true);
  image.rowsR[1][1] = 7.0f;
  // dropAlpha frees only the alpha plane; colour samples and their row pointers stay valid.
  image.dropAlpha();
  EXPECT_FALSE(image.hasAlpha());
  EXPECT_TRUE(image.planeA.empty());
  EXPECT_EQ(image.rowsR[1][1], 7.0f);
}

// Sizes whose byte count cannot be held must fail, never allocate less than asked.
TEST(PlanarImage, UnrepresentableSizesThrowAndLeaveImageEmpty) {
  // 100000 x 100000 is 10^10 samples per plane, and a negative side has no valid size at all.
  const int32_t big = std::numeric_limits<int32_t>::max();
  const struct {
    int32_t width, height;
  } cases[] = {{big, big}, {100000, 100000}, {-1, 5}, {5, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    PlanarImage image;
    // The earlier 2x2 allocation shows that a failing allocate also discards what was there
    // before.
    image.allocate(2, 2, false);
    EXPECT_THROW(image.allocate(c.width, c.height, true), std::bad_alloc);
    EXPECT_TRUE(image.planeR.empty());
    EXPECT_TRUE(image.rowsR.empty());
    EXPECT_FALSE(image.hasAlpha());
    image.reset();
  }
}

}  // namespace
}  // namespace squashling
