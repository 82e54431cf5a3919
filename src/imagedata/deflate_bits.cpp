#include "imagedata/deflate_bits.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "imagedata/zstream.h"

namespace squashling {
namespace {

constexpr unsigned kBitsPerByte = 8;
// Raw Deflate (no zlib header) with a 32 KiB window.
constexpr int kRawDeflateWindowBits = -15;
constexpr size_t kMaxWindowBytes = 32768;
// inflate's data_type: low 3 bits count the unused bits of the last byte taken; 128 is set
// when it stopped at a block boundary.
constexpr int kUnusedBitsMask = 7;
constexpr int kAtBlockBoundary = 128;
constexpr unsigned kStoredBlockType = 0;

unsigned bit_at(std::span<const uint8_t> stream, uint64_t pos) {
  return (stream[pos / kBitsPerByte] >> (pos % kBitsPerByte)) & 1u;
}

// BTYPE of the block whose header starts at bit `pos` (the two bits after BFINAL).
unsigned block_type_at(std::span<const uint8_t> stream, uint64_t pos) {
  return bit_at(stream, pos + 1) | (bit_at(stream, pos + 2) << 1);
}

}  // namespace

void BitJoiner::put_byte(uint8_t v) {
  if (bit_ == 0) {
    out_.push_back(v);
  } else {
    out_.back() = static_cast<uint8_t>(out_.back() | (v << bit_));
    out_.push_back(static_cast<uint8_t>(v >> (kBitsPerByte - bit_)));
  }
}

// Appends the low `count` (1 to 7) bits of v.
void BitJoiner::put_bits(uint8_t v, unsigned count) {
  v = static_cast<uint8_t>(v & ((1u << count) - 1));
  if (bit_ == 0) out_.push_back(0);
  out_.back() = static_cast<uint8_t>(out_.back() | (v << bit_));
  if (bit_ + count > kBitsPerByte) out_.push_back(static_cast<uint8_t>(v >> (kBitsPerByte - bit_)));
  bit_ = (bit_ + count) % kBitsPerByte;
}

void BitJoiner::append_bits(std::span<const uint8_t> src, uint64_t first, uint64_t last) {
  size_t byte = first / kBitsPerByte;
  const unsigned skip = first % kBitsPerByte;
  uint64_t left = last - first;
  if (skip == 0 && bit_ == 0) {
    const size_t whole = left / kBitsPerByte;
    out_.insert(out_.end(), src.begin() + byte, src.begin() + byte + whole);
    byte += whole;
    left -= whole * kBitsPerByte;
  }
  for (; left >= kBitsPerByte; left -= kBitsPerByte, ++byte) {
    const unsigned high = skip == 0 ? 0u : src[byte + 1] << (kBitsPerByte - skip);
    put_byte(static_cast<uint8_t>((src[byte] >> skip) | high));
  }
  if (left == 0) return;
  unsigned v = src[byte] >> skip;
  if (skip + left > kBitsPerByte) v |= src[byte + 1] << (kBitsPerByte - skip);
  put_bits(static_cast<uint8_t>(v), static_cast<unsigned>(left));
}

void BitJoiner::append_continuation(std::span<const uint8_t> bytes, unsigned end_bit) {
  if (bit_ != 0) out_.pop_back();
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  bit_ = end_bit;
}

bool find_stored_blocks(std::span<const uint8_t> stream, uint64_t bit_count,
                        std::span<const uint8_t> window, std::vector<uint64_t>& headers) {
  headers.clear();
  if (bit_count == 0) return true;
  InflateStream inflater;
  z_stream& z = inflater.get();
  if (inflater.started(inflateInit2(&z, kRawDeflateWindowBits)) != Z_OK) return false;
  if (window.size() > kMaxWindowBytes) window = window.last(kMaxWindowBytes);
  if (!window.empty() &&
      inflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size())) != Z_OK)
    return false;

  std::vector<uint8_t> sink(1 << 16);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(stream.size(), UINT_MAX));
  uint64_t block_start = 0;
  for (;;) {
    if (block_type_at(stream, block_start) == kStoredBlockType) headers.push_back(block_start);
    // With Z_BLOCK a raw inflate decodes one block and stops at its end (or when the sink fills).
    int ret;
    do {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      ret = inflate(&z, Z_BLOCK);
    } while (ret == Z_OK && !(z.data_type & kAtBlockBoundary));
    if (ret == Z_STREAM_END) return true;  // the final block
    if (ret != Z_OK) return false;
    const uint64_t taken = static_cast<uint64_t>(z.next_in - stream.data()) * kBitsPerByte;
    const uint64_t next = taken - static_cast<unsigned>(z.data_type & kUnusedBitsMask);
    if (next >= bit_count) return next == bit_count;
    if (next <= block_start) return false;
    block_start = next;
  }
}

}  // namespace squashling
