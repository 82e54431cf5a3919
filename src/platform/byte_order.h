// Every big- and little-endian read and write of the program goes through these helpers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace squashling {

// Low byte first: bytes {0x34, 0x12} give 0x1234; the int promotion of b[1] leaves room for the
// shift.
inline uint16_t loadLe16(std::span<const uint8_t, 2> b) {
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
// Each byte is widened to uint32_t before shifting, so b[3] << 24 never lands in the sign bit of
// an int.
inline uint32_t loadLe32(std::span<const uint8_t, 4> b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
// First byte most significant: bytes {0, 0, 1, 2} give 258.
inline uint32_t loadBe32(std::span<const uint8_t, 4> b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
// Most significant byte first, as the zlib trailer's Adler-32 needs; each cast keeps only the low
// 8 bits of the shifted value.
inline void appendBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// Mirror of appendBe32, least significant byte first.
inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 24));
}
inline void appendLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void appendBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace squashling
