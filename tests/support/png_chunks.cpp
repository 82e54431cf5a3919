/*
 * Splits a PNG byte buffer into typed chunks and answers small queries over the result.
 * parseChunks walks the buffer after the eight-byte signature and checks each chunk's length
 * against what remains and its zlib CRC. The other functions take its vector and return the chunk
 * order, the joined IDAT stream, the IHDR fields or the first chunk of a type; inflateZlib turns
 * the joined stream back into bytes.
 */
#include "support/png_chunks.h"

#include <zlib.h>

#include <stdexcept>

namespace squashling::test {
namespace {

uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

std::vector<Chunk> parseChunks(std::span<const uint8_t> png) {
  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) {
    throw std::runtime_error("bad PNG signature");
  }
  std::vector<Chunk> chunks;
  size_t at = 8;
  while (at < png.size()) {
    // Each chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC, so 12 bytes of
    // framing must remain before the length is trusted.
    if (png.size() - at < 12) throw std::runtime_error("truncated chunk header");
    const uint32_t length = be32(png, at);
    // Subtracting from the remaining size keeps a huge length from overflowing at + 12 + length.
    if (png.size() - at - 12 < length) throw std::runtime_error("truncated chunk");
    Chunk chunk;
    chunk.type.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8), png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    // The CRC covers the type and the data but not the length, hence 4 + length bytes from the
    // type onward.
    const uLong crc = crc32(crc32(0, Z_NULL, 0), png.data() + at + 4, 4 + length);
    if (crc != be32(png, at + 8 + length)) throw std::runtime_error("CRC mismatch in " + chunk.type);
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

std::string chunkOrder(const std::vector<Chunk>& chunks) {
  std::string order;
  for (const Chunk& c : chunks) {
    // Only adjacent IDATs merge: "IHDR IDAT IDAT IEND" gives "IHDR IDAT IEND", but an IDAT after
    // another chunk type starts a new entry.
    if (c.type == "IDAT" && order.size() >= 4 && order.compare(order.size() - 4, 4, "IDAT") == 0) continue;
    if (!order.empty()) order += ' ';
    order += c.type;
  }
  return order;
}

std::vector<uint8_t> idatStream(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> stream;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  return stream;
}

std::vector<uint8_t> inflateZlib(std::span<const uint8_t> stream, size_t expectedSize) {
  // With the spare byte, output of exactly expectedSize + 1 bytes comes back at that size;
  // anything longer makes uncompress fail with Z_BUF_ERROR, and shorter output is trimmed below.
  std::vector<uint8_t> out(expectedSize + 1);
  uLongf size = static_cast<uLongf>(out.size());
  const int rc = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
  if (rc != Z_OK) throw std::runtime_error("inflate failed: " + std::to_string(rc));
  out.resize(size);
  return out;
}

Ihdr readIhdr(const std::vector<Chunk>& chunks) {
  const Chunk* ihdr = findChunk(chunks, "IHDR");
  if (ihdr == nullptr || ihdr->data.size() != 13) throw std::runtime_error("no valid IHDR");
  // IHDR is 13 bytes: width, height, bit depth at 8, colour type at 9 and interlace at 12; the
  // bytes at 10 and 11 are not returned.
  return {be32(ihdr->data, 0), be32(ihdr->data, 4), ihdr->data[8], ihdr->data[9], ihdr->data[12]};
}

// Returns the first match, as a pointer into chunks that lives only as long as that vector is
// unchanged.
const Chunk* findChunk(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& c : chunks) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

}  // namespace squashling::test
