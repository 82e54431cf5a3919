// The pseudo-random generator of the quantizer and the clustering: a linear congruential
// generator with one 32-bit state per thread, so a seeded run is reproducible bit for bit.
#pragma once

#include <cstdint>

namespace squashling {

// Sets this thread's generator state.
void seedRandom(uint32_t seed);

// Advances the state (state * 214013 + 2531011 mod 2^32) and returns bits 16-30: 0 to 32767.
int randomDraw();

}  // namespace squashling
