// The trial search: writes the image many times into memory with other filter, palette and
// compression settings, on worker threads, and keeps the smallest PNG.
//
// The search is greedy and staged. Stage 1 tries every filter choice with every compression
// method (18 trials on 6 threads); single trials then vary the palette, a two-filter mask and
// the palette order around the best so far; when a zlib method is winning, zlib's settings are
// varied (stages 3a-3c, on 7 and 9 threads); last come the whole-image back-ends, Zopfli among
// them from effort 2 on. Trials whose bytes cannot differ from one already written (the same
// layout, filter set and effective compression settings) are counted but not written again.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/encode_png.h"

namespace squashling {

// Runs the search for effort >= 1 and returns the smallest PNG found, or nothing when every
// trial failed. Between trials of equal size the earlier stage wins, and within a stage the
// lower trial index, so the result never depends on thread timing. Throws std::bad_alloc when
// memory for the shared buffers runs out.
std::vector<uint8_t> run_trial_search(PlanarImage& image, bool sixteen_bit, int32_t effort,
                                      const PngWriteParams& params, ProgressCallback progress);

}  // namespace squashling
