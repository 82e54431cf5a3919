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
#include <memory>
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

// One master block on its way through Zopfli's steps: split() cuts it into blocks,
// parse_block() runs the optimal parse of one block (the blocks of all parts in any order, on
// any threads, each block once), and finish() joins the parses, tries Zopfli's second
// splitting and appends the blocks to a bit stream. Memory: the parses of a part are held from
// parse_block() until finish().
class ZopfliPart {
 public:
  // [begin, end) of `in`, which must outlive the part; the bytes before `begin` are the window.
  // `options` must have block splitting on.
  ZopfliPart(const ZopfliOptions& options, std::span<const uint8_t> in, size_t begin, size_t end,
             bool final);
  ~ZopfliPart();
  ZopfliPart(ZopfliPart&&) noexcept;
  ZopfliPart& operator=(ZopfliPart&&) noexcept;

  void split();
  size_t block_count() const;
  size_t block_bytes(size_t i) const;
  void parse_block(size_t i);
  void finish(DeflateBitWriter& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs the parts through all steps on up to `threads` threads, part k's bits appended to
// outs[k]; the blocks of all parts share the threads. Inside a parallel region without room for
// more threads everything runs in turn.
void compress_zopfli_parts(std::span<ZopfliPart> parts, int threads,
                           std::span<DeflateBitWriter> outs);

// Appends to `out` the bits ZopfliDeflatePart writes for btype 2 over [begin, end) of `in`
// (the bytes before `begin` serve as its window), with the final bit on the last block when
// `final`. `options` must have block splitting on. The split blocks are parsed on up to
// `threads` threads; inside a parallel region without room for more threads they run in turn.
void zopfli_deflate_part(const ZopfliOptions& options, std::span<const uint8_t> in, size_t begin,
                         size_t end, bool final, int threads, DeflateBitWriter& out);

}  // namespace squashling
