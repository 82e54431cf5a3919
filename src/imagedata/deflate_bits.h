// Bit-level tools for joining Deflate bit streams that were compressed separately.
//
// Deflate packs its blocks bit by bit, so a part compressed on its own from bit 0 can follow
// another part only after shifting every bit by the other part's length modulo 8. The one thing
// a shift cannot reproduce is the padding of a stored block: its 3 header bits are followed by
// zero bits up to the next byte boundary, and how many depends on where the header landed.
// find_stored_blocks locates those headers so that the joiner can re-pad them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace squashling {

// Appends bit ranges to a byte vector, least significant bit first as Deflate packs them.
class BitJoiner {
 public:
  explicit BitJoiner(std::vector<uint8_t>& out) : out_(out) {}

  // Appends bits [first, last) of `src`.
  void append_bits(std::span<const uint8_t> src, uint64_t first, uint64_t last);
  // Pads with zero bits up to the next byte boundary.
  void align_to_byte() { bit_ = 0; }
  // Bits used in the last byte of the output, 0 when it is full (or the output is empty).
  unsigned bit_offset() const { return bit_; }
  // The partly used last byte (only when bit_offset() is not 0).
  uint8_t partial_byte() const { return out_.back(); }
  // Appends a stream that was written on from the partly used last byte: bytes[0] replaces
  // that byte, and the new last byte has `end_bit` bits used (0: full).
  void append_continuation(std::span<const uint8_t> bytes, unsigned end_bit);

 private:
  void put_byte(uint8_t v);
  void put_bits(uint8_t v, unsigned count);

  std::vector<uint8_t>& out_;
  unsigned bit_ = 0;
};

// Walks the Deflate blocks of `stream` (bit_count bits, first block starting at bit 0, not
// necessarily ending with a final block) and returns the bit positions at which stored blocks'
// 3-bit headers start. `window` holds up to 32 KiB of the data before the part, which its
// matches may reach into. Returns false when the bits do not decode as Deflate blocks.
bool find_stored_blocks(std::span<const uint8_t> stream, uint64_t bit_count,
                        std::span<const uint8_t> window, std::vector<uint64_t>& headers);

}  // namespace squashling
