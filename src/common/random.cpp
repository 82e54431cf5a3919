/*
 * Keeps one thread_local 32-bit state, so each thread's sequence depends only on its own seeds and
 * draws; an unseeded thread starts from 0.
 */
#include "common/random.h"

namespace squashling {
namespace {

constexpr uint32_t kMultiplier = 214013;
constexpr uint32_t kIncrement = 2531011;

thread_local uint32_t state = 0;

}  // namespace

void seedRandom(uint32_t seed) { state = seed; }

int randomDraw() {
  state = state * kMultiplier + kIncrement;  // unsigned arithmetic wraps modulo 2^32
  return static_cast<int>((state >> 16) & 0x7FFF);
}

}  // namespace squashling
