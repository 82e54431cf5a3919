// One Zopfli master block with its split blocks parsed side by side.
//
// Zopfli splits a master block into up to 15 blocks and then runs its iterated optimal parse
// on each block in turn; that parse is where nearly all of its time goes, and each block's
// parse depends only on the input bytes (its window included), never on the other blocks.
// zopfli_deflate_part runs those parses on several threads and then does everything else as
// ZopfliDeflatePart does, in the same order, so the bits are the same.
#pragma once

#include <zopfli/zopfli.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace squashling {

// A Deflate bit stream, least significant bit first, grown the way Zopfli grows its output:
// a new byte is added when a bit is written while the last byte is full.
class DeflateBitWriter {
 public:
  // Starts inside a partly used byte: its low `bit` bits (1 to 7) are kept.
  void start_at(uint8_t partial_byte, unsigned bit) {
    bytes_.assign(1, partial_byte);
    bit_ = bit & 7u;
  }
  void add_bit(unsigned bit) {
    if (bit_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | ((bit & 1u) << bit_));
    bit_ = (bit_ + 1) & 7u;
  }
  // `length` bits of `value`, lowest first.
  void add_bits(unsigned value, unsigned length) {
    for (unsigned i = 0; i < length; ++i) add_bit(value >> i);
  }
  // A Huffman code of `length` bits, highest first.
  void add_huffman_bits(unsigned code, unsigned length) {
    for (unsigned i = 0; i < length; ++i) add_bit(code >> (length - i - 1));
  }
  // Leaves the rest of the last byte as zero padding.
  void skip_to_byte() { bit_ = 0; }
  void add_byte(uint8_t value) { bytes_.push_back(value); }

  std::span<const uint8_t> bytes() const { return bytes_; }
  // Bits used in the last byte, 0 when it is full.
  unsigned end_bit() const { return bit_; }
  uint64_t bit_count() const {
    return bit_ == 0 ? uint64_t{bytes_.size()} * 8 : uint64_t{bytes_.size() - 1} * 8 + bit_;
  }
  void release() {
    std::vector<uint8_t>().swap(bytes_);
    bit_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  unsigned bit_ = 0;
};

// Appends to `out` the bits ZopfliDeflatePart writes for btype 2 over [begin, end) of `in`
// (the bytes before `begin` serve as its window), with the final bit on the last block when
// `final`. `options` must have block splitting on. The split blocks are parsed on up to
// `threads` threads; inside a parallel region without room for more threads they run in turn.
void zopfli_deflate_part(const ZopfliOptions& options, std::span<const uint8_t> in, size_t begin,
                         size_t end, bool final, int threads, DeflateBitWriter& out);

}  // namespace squashling
