// Zopfli's Deflate over parts compressed side by side, the engine of zopfli_zlib_compress.
#pragma once

#include <zopfli/zopfli.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace squashling {

// Zopfli's options for `iterations` iterations: quiet, block splitting on, at most 15 blocks.
ZopfliOptions zopfli_options(int iterations);

// Appends the raw Deflate data of `data` to `out` (which must end on a byte boundary): the
// bits that ZopfliDeflatePart writes when called with btype 2 on [0, part_bytes),
// [part_bytes, 2 * part_bytes), ... in turn on one bit stream, the last part final. The parts are
// compressed on up to `threads` threads and their bit streams joined. Safe to call from inside
// another OpenMP parallel region.
void append_zopfli_deflate(std::span<const uint8_t> data, size_t part_bytes,
                           const ZopfliOptions& options, int threads, std::vector<uint8_t>& out);

}  // namespace squashling
