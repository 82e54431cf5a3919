#include "common/random.h"

#include <gtest/gtest.h>

#include <thread>

namespace squashling {
namespace {

// First draws after seeding with 25 (the quantizer's seed), worked out by hand from
// state = state * 214013 + 2531011: 25 * 214013 + 2531011 = 7881336, and 7881336 >> 16 = 120.
TEST(Random, SeedTwentyFiveGivesKnownSequence) {
  seedRandom(25);
  const int expected[] = {120, 14285, 9090, 14195, 4575};
  for (int value : expected) EXPECT_EQ(randomDraw(), value);
}

TEST(Random, ReseedingRestartsTheSequence) {
  seedRandom(25);
  const int first = randomDraw();
  randomDraw();
  seedRandom(25);
  EXPECT_EQ(randomDraw(), first);
}

TEST(Random, EachThreadHasItsOwnState) {
  seedRandom(25);
  std::thread other([] {
    seedRandom(7);
    for (int i = 0; i < 100; ++i) randomDraw();
  });
  other.join();
  EXPECT_EQ(randomDraw(), 120);
}

}  // namespace
}  // namespace squashling
