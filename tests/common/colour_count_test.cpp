/*
 * Checks countDistinctColours on small generated images: counting stops one past the limit, alpha
 * is part of the colour only when the second argument is true, samples are compared as exact
 * floats, and an empty image counts 0.
 */
#include "common/colour_count.h"

#include <gtest/gtest.h>

#include "support/image_builders.h"

namespace squashling {
namespace {

using test::fillImage;
using test::fillWithColourCount;
using test::Rgba;

TEST(ColourCount, CountsUpToTheLimitThenReportsLimitPlusOne) {
  struct Case {
    int colours;
    size_t limit;
    size_t expected;
  };
  // Each row is {colours drawn, limit, expected}: {300, 257, 258} stops at limit + 1, while {257,
  // 257, 257} sits exactly on the limit and reports the true count.
  const Case cases[] = {{1, 256, 1}, {2, 256, 2}, {256, 256, 256}, {257, 256, 257},
                        {257, 257, 257}, {300, 257, 258}, {1000, 256, 257}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    PlanarImage image;
    fillWithColourCount(image, 37, 41, c.colours);
    EXPECT_EQ(countDistinctColours(image, false, c.limit), c.expected);
  }
}

TEST(ColourCount, AlphaIsPartOfTheColourOnlyWhenAsked) {
  PlanarImage image;
  fillImage(image, 4, 1, true, [](int32_t x, int32_t) -> Rgba {
    return {10.0f, 20.0f, 30.0f, x < 2 ? 0.0f : 255.0f};
  });
  EXPECT_EQ(countDistinctColours(image, false, 256), 1u);
  EXPECT_EQ(countDistinctColours(image, true, 256), 2u);
}

TEST(ColourCount, ComparesExactFloatsNotRoundedBytes) {
  PlanarImage image;
  fillImage(image, 3, 1, false, [](int32_t x, int32_t) -> Rgba {
    // 100.25 rounds to the same byte as 100, so only an exact float comparison sees two colours
    // here.
    const float v = x == 0 ? 100.0f : (x == 1 ? 100.25f : 100.0f);
    return {v, v, v, 255.0f};
  });
  EXPECT_EQ(countDistinctColours(image, false, 256), 2u);
}

TEST(ColourCount, EmptyImageHasNoColours) {
  PlanarImage image;
  EXPECT_EQ(countDistinctColours(image, false, 256), 0u);
}

}  // namespace
}  // namespace squashling
