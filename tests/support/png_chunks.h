// Splits a PNG into its chunks, checking the signature and every CRC with zlib, so tests can
// look at chunk order, header fields and the inflated image data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace squashling::test {

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Throws std::runtime_error on a bad signature, a truncated chunk or a CRC mismatch.
std::vector<Chunk> parseChunks(std::span<const uint8_t> png);

// "IHDR PLTE IDAT IEND"-style summary, consecutive IDATs collapsed into one.
std::string chunkOrder(const std::vector<Chunk>& chunks);

// The concatenated IDAT data (the zlib stream) and its inflated bytes (zlib's uncompress).
std::vector<uint8_t> idatStream(const std::vector<Chunk>& chunks);
std::vector<uint8_t> inflateZlib(std::span<const uint8_t> stream, size_t expectedSize);

struct Ihdr {
  uint32_t width, height;
  int bitDepth, colourType, interlace;
};
Ihdr readIhdr(const std::vector<Chunk>& chunks);
const Chunk* findChunk(const std::vector<Chunk>& chunks, const std::string& type);

}  // namespace squashling::test
