#include "imagedata/row_filters.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

namespace squashling {
namespace {

// Row selection starts with this bound; a filter must score strictly below it to be chosen.
constexpr uint64_t kInitialBound = 0x7FFFFFFF;

// A candidate is scored in pieces of this many bytes and abandoned after the first piece that
// takes its running score past the bound. Within a piece the loop has no exit, so the compiler
// can vectorise it; the early stop only saves work and never changes the choice, so how often
// it is checked is free. 512 bytes keep the check cost below 1% and waste little on a loser.
constexpr size_t kScorePieceBytes = 512;

// |v| for the byte read as signed 8-bit: 0x80 counts 128.
inline uint32_t byte_score(uint8_t v) {
  return static_cast<uint32_t>(std::abs(static_cast<int>(static_cast<int8_t>(v))));
}

inline uint8_t average_of(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>((static_cast<unsigned>(a) + b) >> 1);
}

// Paeth predictor in 16-bit arithmetic with selects instead of branches, so that the loop
// vectorises. Ties go to a, then b, as the PNG definition orders them.
inline uint8_t paeth_of(uint8_t a, uint8_t b, uint8_t c) {
  const int16_t p = static_cast<int16_t>(b - c);
  const int16_t q = static_cast<int16_t>(a - c);
  const int16_t pa = static_cast<int16_t>(std::abs(p));
  const int16_t pb = static_cast<int16_t>(std::abs(q));
  const int16_t pc = static_cast<int16_t>(std::abs(p + q));
  const int16_t b_or_c = pb <= pc ? int16_t{b} : int16_t{c};
  return static_cast<uint8_t>((pa <= pb && pa <= pc) ? int16_t{a} : b_or_c);
}

// Filtered byte of one filter type; a, b, c as the PNG filters name them.
template <uint8_t kType>
inline uint8_t filtered_byte(uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
  if constexpr (kType == kFilterTypeSub) return static_cast<uint8_t>(x - a);
  if constexpr (kType == kFilterTypeUp) return static_cast<uint8_t>(x - b);
  if constexpr (kType == kFilterTypeAverage) return static_cast<uint8_t>(x - average_of(a, b));
  if constexpr (kType == kFilterTypePaeth) return static_cast<uint8_t>(x - paeth_of(a, b, c));
  (void)c;
  return x;
}

// One row and the row above it (all zero for the first row), both row_bytes long.
struct RowPair {
  const uint8_t* cur;
  const uint8_t* prev;
  size_t row_bytes;
  size_t bpp;
};

// Filters bytes [begin, end) of the row into out and returns their score (0 unless kScore).
// Every byte at or after bpp has a left neighbour; the first bpp bytes take a = c = 0. The
// pointers are copied into restrict locals: stores through out could otherwise alias the
// RowPair and force a reload per byte, which stops the loop from vectorising.
template <uint8_t kType, bool kScore>
inline uint32_t filter_piece(const RowPair& row, size_t begin, size_t end, uint8_t* out) {
  const uint8_t* __restrict cur = row.cur;
  const uint8_t* __restrict prev = row.prev;
  uint8_t* __restrict dest = out;
  uint32_t score = 0;
  size_t i = begin;
  const size_t first_full = std::min(end, std::max(begin, row.bpp));
  for (; i < first_full; ++i) {
    const uint8_t v = filtered_byte<kType>(cur[i], 0, prev[i], 0);
    dest[i] = v;
    if constexpr (kScore) score += byte_score(v);
  }
  const uint8_t* __restrict left = cur - row.bpp;
  const uint8_t* __restrict up_left = prev - row.bpp;
  for (; i < end; ++i) {
    const uint8_t v = filtered_byte<kType>(cur[i], left[i], prev[i], up_left[i]);
    dest[i] = v;
    if constexpr (kScore) score += byte_score(v);
  }
  return score;
}

template <uint8_t kType>
void filter_row(const RowPair& row, uint8_t* out) {
  filter_piece<kType, false>(row, 0, row.row_bytes, out);
}

// Filters the row into out while scoring it. Returns false as soon as the running score passes
// `bound` (out is then incomplete); otherwise stores the full score.
template <uint8_t kType>
bool filter_row_scored(const RowPair& row, uint64_t bound, uint8_t* out, uint64_t& score) {
  uint64_t sum = 0;
  for (size_t begin = 0; begin < row.row_bytes; begin += kScorePieceBytes) {
    const size_t end = std::min(row.row_bytes, begin + kScorePieceBytes);
    sum += filter_piece<kType, true>(row, begin, end, out);
    if (sum > bound) return false;
  }
  score = sum;
  return true;
}

uint64_t none_score(const uint8_t* raw, size_t row_bytes) {
  uint64_t sum = 0;
  for (size_t begin = 0; begin < row_bytes; begin += kScorePieceBytes) {
    const size_t end = std::min(row_bytes, begin + kScorePieceBytes);
    uint32_t piece = 0;
    for (size_t i = begin; i < end; ++i) piece += byte_score(raw[i]);
    sum += piece;
  }
  return sum;
}

using ScoredFilter = bool (*)(const RowPair&, uint64_t, uint8_t*, uint64_t&);
using PlainFilter = void (*)(const RowPair&, uint8_t*);

struct FilterEntry {
  uint8_t bit;
  uint8_t type;
  PlainFilter plain;
  ScoredFilter scored;
};

// The four real filters in the order the selection tries them; None is handled on its own.
constexpr FilterEntry kFilters[] = {
    {kFilterBitSub, kFilterTypeSub, filter_row<kFilterTypeSub>, filter_row_scored<kFilterTypeSub>},
    {kFilterBitUp, kFilterTypeUp, filter_row<kFilterTypeUp>, filter_row_scored<kFilterTypeUp>},
    {kFilterBitAverage, kFilterTypeAverage, filter_row<kFilterTypeAverage>,
     filter_row_scored<kFilterTypeAverage>},
    {kFilterBitPaeth, kFilterTypePaeth, filter_row<kFilterTypePaeth>,
     filter_row_scored<kFilterTypePaeth>},
};

// Writes row `row` with the one filter of the set (None when the set holds no filter bit).
void write_single_filter_row(const RowPair& row, uint8_t filter_set, uint8_t* out) {
  for (const FilterEntry& f : kFilters) {
    if (filter_set == f.bit) {
      out[0] = f.type;
      f.plain(row, out + 1);
      return;
    }
  }
  out[0] = kFilterTypeNone;
  std::copy_n(row.cur, row.row_bytes, out + 1);
}

// The minimum-sum choice among several permitted filters. `best` and `trial` are scratch rows
// of row_bytes; candidates are built in `trial` and swapped into `best` when they win, so the
// winner is copied out once.
void write_adaptive_row(const RowPair& row, uint8_t filter_set, uint8_t*& best, uint8_t*& trial,
                        uint8_t* out) {
  uint8_t best_type = kFilterTypeNone;
  uint64_t bound = kInitialBound;
  if (filter_set & kFilterBitNone) bound = none_score(row.cur, row.row_bytes);
  for (const FilterEntry& f : kFilters) {
    if (!(filter_set & f.bit)) continue;
    uint64_t score = 0;
    if (f.scored(row, bound, trial, score) && score < bound) {
      bound = score;
      best_type = f.type;
      std::swap(best, trial);
    }
  }
  out[0] = best_type;
  std::copy_n(best_type == kFilterTypeNone ? row.cur : best, row.row_bytes, out + 1);
}

bool is_single_filter(uint8_t filter_set) {
  return (filter_set & (filter_set - 1)) == 0;  // also true for an empty set
}

}  // namespace

uint8_t filter_set_for_choice(int32_t filter_choice) {
  static constexpr uint8_t kSingle[] = {kFilterBitNone,    kFilterBitSub,   kFilterBitUp,
                                        kFilterBitAverage, kFilterBitPaeth, kFilterBitsAll};
  if (filter_choice >= 0 && filter_choice <= 5) return kSingle[filter_choice];
  return static_cast<uint8_t>(filter_choice & 0xFF);
}

std::vector<uint8_t> filter_image(std::span<const uint8_t> raw_rows, size_t row_bytes,
                                  size_t height, size_t bytes_per_pixel, uint8_t filter_set) {
  if (bytes_per_pixel == 0) bytes_per_pixel = 1;
  if (height != 0 && row_bytes > raw_rows.size() / height)
    throw std::invalid_argument("filter_image: fewer raw bytes than rows need");
  if (height != 0 && row_bytes + 1 > std::numeric_limits<size_t>::max() / height)
    throw std::length_error("filter_image: image too large");
  // Bits 0-2 of a libpng filter mask name no filter.
  filter_set &= kFilterBitsAll;

  const size_t line = row_bytes + 1;
  std::vector<uint8_t> out(line * height);
  const std::vector<uint8_t> zero_row(row_bytes, 0);
  std::vector<uint8_t> scratch(2 * row_bytes);
  uint8_t* best = scratch.data();
  uint8_t* trial = scratch.data() + row_bytes;
  const bool single = is_single_filter(filter_set);

  for (size_t y = 0; y < height; ++y) {
    const RowPair row{raw_rows.data() + y * row_bytes,
                      y == 0 ? zero_row.data() : raw_rows.data() + (y - 1) * row_bytes, row_bytes,
                      bytes_per_pixel};
    uint8_t* dest = out.data() + y * line;
    if (single)
      write_single_filter_row(row, filter_set, dest);
    else
      write_adaptive_row(row, filter_set, best, trial, dest);
  }
  return out;
}

}  // namespace squashling
