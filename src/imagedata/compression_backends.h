// The back-ends behind compress_image_data, each producing a complete zlib stream (RFC 1950)
// without the small-image header rewrite, which compress_image_data applies afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imagedata/image_compression.h"

namespace squashling {

// Images of known raw size up to this many bytes get a smaller zlib window: streamed ones
// through zlib's window bits, and every stream through the rewritten header.
inline constexpr uint64_t kSmallImageBytes = 16384;

// Window bits of the streaming back-end: 15, reduced for a small image of known raw size so
// that half the window still exceeds the raw size plus zlib's 262-byte lookahead. Never below 9.
int stream_window_bits(bool raw_size_known, uint64_t raw_size);

// zlib at level 9 with the settings' strategy, memory level and optional deflateTune values.
// Returns false when zlib rejects the settings or fails; `out` is then empty.
// Throws std::bad_alloc when zlib runs out of memory.
bool compress_zlib_stream(std::span<const uint8_t> data, int window_bits,
                          const CompressionSettings& settings, std::vector<uint8_t>& out);

// libdeflate's optimal parser (level 12) over the whole buffer, in its zlib wrapper: starts
// 0x78 0xDA and ends with the Adler-32. Returns false when the stream could not be completed
// (`out` is then empty). Throws std::bad_alloc when the compressor cannot be allocated.
bool compress_optimal_deflate(std::span<const uint8_t> data, std::vector<uint8_t>& out);

}  // namespace squashling
