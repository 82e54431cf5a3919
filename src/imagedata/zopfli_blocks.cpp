// One Zopfli master block with its split blocks parsed side by side.
//
// The block writing below follows Zopfli's deflate.c (Copyright 2011 Google Inc., Apache
// License 2.0; authors Lode Vandevenne and Jyrki Alakuijala) step for step, because the bits
// must come out identical to ZopfliDeflatePart's: the same tree encodings tried in the same
// order, the same costs compared in the same floating-point order. Only the optimal parse of
// the split blocks, which Zopfli exports, moves to worker threads. The tests compare the result
// with ZopfliDeflatePart bit for bit.
#include "imagedata/zopfli_blocks.h"

#include <stdlib.h>
#include <string.h>

// Zopfli's internal headers declare C functions without C++ guards, and symbols.h defines
// static helpers of which we use only some.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
extern "C" {
#include <zopfli/blocksplitter.h>
#include <zopfli/deflate.h>
#include <zopfli/lz77.h>
#include <zopfli/squeeze.h>
#include <zopfli/symbols.h>
#include <zopfli/tree.h>
#include <zopfli/util.h>
}
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/parallel.h"

namespace squashling {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kMaxCodeLengthCodeBits = 7;
constexpr unsigned kCodeLengthCodes = 19;
constexpr unsigned kEndSymbol = 256;
constexpr uint16_t kMaxStoredBlock = 65535;
// Zopfli tries the optimal fixed-tree parse on stores smaller than this (in symbols).
constexpr size_t kSmallStoreSymbols = 1000;

using LitLenLengths = std::array<unsigned, ZOPFLI_NUM_LL>;
using DistLengths = std::array<unsigned, ZOPFLI_NUM_D>;
using LitLenCounts = std::array<size_t, ZOPFLI_NUM_LL>;
using DistCounts = std::array<size_t, ZOPFLI_NUM_D>;

// Owners for Zopfli's C structures.
struct Lz77Store {
  explicit Lz77Store(const uint8_t* data) { ZopfliInitLZ77Store(data, &store); }
  ~Lz77Store() { ZopfliCleanLZ77Store(&store); }
  Lz77Store(const Lz77Store&) = delete;
  Lz77Store& operator=(const Lz77Store&) = delete;
  ZopfliLZ77Store store;
};

struct BlockState {
  BlockState(const ZopfliOptions& options, size_t begin, size_t end) {
    ZopfliInitBlockState(&options, begin, end, 1, &state);
  }
  ~BlockState() { ZopfliCleanBlockState(&state); }
  BlockState(const BlockState&) = delete;
  BlockState& operator=(const BlockState&) = delete;
  ZopfliBlockState state;
};

// A size_t array that Zopfli allocated with malloc.
struct MallocArray {
  ~MallocArray() { std::free(data); }
  size_t* data = nullptr;
  size_t size = 0;
};

// Old zlib versions and some decoders need at least two distance codes.
void patch_distance_codes(DistLengths& d_lengths) {
  int used = 0;
  for (int i = 0; i < 30; ++i) {
    if (d_lengths[i] != 0) ++used;
    if (used >= 2) return;
  }
  if (used == 0) {
    d_lengths[0] = d_lengths[1] = 1;
  } else {
    d_lengths[d_lengths[0] != 0 ? 1 : 0] = 1;
  }
}

// Run-length encodes the code lengths of both trees with the codes 16, 17 and 18 allowed as
// given, and returns the bits the tree description takes; writes it when `out` is given.
size_t encode_tree(const LitLenLengths& ll_lengths, const DistLengths& d_lengths, bool use_16,
                   bool use_17, bool use_18, DeflateBitWriter* out) {
  static constexpr unsigned kOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::vector<unsigned> rle;
  std::vector<unsigned> rle_bits;
  std::array<size_t, kCodeLengthCodes> counts{};
  unsigned hlit = 29;
  unsigned hdist = 29;
  while (hlit > 0 && ll_lengths[257 + hlit - 1] == 0) --hlit;
  while (hdist > 0 && d_lengths[1 + hdist - 1] == 0) --hdist;
  const size_t hlit2 = hlit + 257;
  const size_t total = hlit2 + hdist + 1;
  auto length_at = [&](size_t i) { return i < hlit2 ? ll_lengths[i] : d_lengths[i - hlit2]; };
  auto emit = [&](unsigned symbol, unsigned extra) {
    if (out != nullptr) {
      rle.push_back(symbol);
      rle_bits.push_back(extra);
    }
  };

  for (size_t i = 0; i < total; ++i) {
    const unsigned symbol = static_cast<uint8_t>(length_at(i));
    unsigned count = 1;
    if (use_16 || (symbol == 0 && (use_17 || use_18))) {
      for (size_t j = i + 1; j < total && symbol == length_at(j); ++j) ++count;
    }
    i += count - 1;

    // Repeat codes `code` for runs of shortest..longest, the run length less shortest as extra.
    auto runs = [&](unsigned code, unsigned shortest, unsigned longest) {
      while (count >= shortest) {
        const unsigned run = std::min(count, longest);
        emit(code, run - shortest);
        ++counts[code];
        count -= run;
      }
    };
    if (symbol == 0 && count >= 3) {
      if (use_18) runs(18, 11, 138);
      if (use_17) runs(17, 3, 10);
    }
    if (use_16 && count >= 4) {
      --count;  // the first one is written as itself
      ++counts[symbol];
      emit(symbol, 0);
      runs(16, 3, 6);
    }
    counts[symbol] += count;
    for (; count > 0; --count) emit(symbol, 0);
  }

  std::array<unsigned, kCodeLengthCodes> code_lengths{};
  std::array<unsigned, kCodeLengthCodes> codes{};
  ZopfliCalculateBitLengths(counts.data(), kCodeLengthCodes, kMaxCodeLengthCodeBits,
                            code_lengths.data());
  if (out != nullptr) {
    ZopfliLengthsToSymbols(code_lengths.data(), kCodeLengthCodes, kMaxCodeLengthCodeBits,
                           codes.data());
  }
  unsigned hclen = 15;
  while (hclen > 0 && counts[kOrder[hclen + 4 - 1]] == 0) --hclen;

  if (out != nullptr) {
    out->add_bits(hlit, 5);
    out->add_bits(hdist, 5);
    out->add_bits(hclen, 4);
    for (unsigned i = 0; i < hclen + 4; ++i) out->add_bits(code_lengths[kOrder[i]], 3);
    for (size_t i = 0; i < rle.size(); ++i) {
      out->add_huffman_bits(codes[rle[i]], code_lengths[rle[i]]);
      if (rle[i] == 16) out->add_bits(rle_bits[i], 2);
      if (rle[i] == 17) out->add_bits(rle_bits[i], 3);
      if (rle[i] == 18) out->add_bits(rle_bits[i], 7);
    }
  }

  size_t bits = 14 + (hclen + 4) * 3;
  for (unsigned i = 0; i < kCodeLengthCodes; ++i) bits += code_lengths[i] * counts[i];
  bits += counts[16] * 2 + counts[17] * 3 + counts[18] * 7;
  return bits;
}

// The smallest of the eight ways to describe the trees; writes it when `out` is given.
size_t best_tree(const LitLenLengths& ll_lengths, const DistLengths& d_lengths,
                 DeflateBitWriter* out) {
  int best = 0;
  size_t best_size = 0;
  for (int i = 0; i < 8; ++i) {
    const size_t size = encode_tree(ll_lengths, d_lengths, i & 1, i & 2, i & 4, nullptr);
    if (best_size == 0 || size < best_size) {
      best_size = size;
      best = i;
    }
  }
  if (out != nullptr) encode_tree(ll_lengths, d_lengths, best & 1, best & 2, best & 4, out);
  return best_size;
}

size_t symbol_bits_counted_one_by_one(const LitLenLengths& ll_lengths, const DistLengths& d_lengths,
                                      const ZopfliLZ77Store& lz77, size_t lstart, size_t lend) {
  size_t bits = 0;
  for (size_t i = lstart; i < lend; ++i) {
    if (lz77.dists[i] == 0) {
      bits += ll_lengths[lz77.litlens[i]];
    } else {
      const int ll_symbol = ZopfliGetLengthSymbol(lz77.litlens[i]);
      const int d_symbol = ZopfliGetDistSymbol(lz77.dists[i]);
      bits += ll_lengths[ll_symbol] + d_lengths[d_symbol];
      bits += ZopfliGetLengthSymbolExtraBits(ll_symbol);
      bits += ZopfliGetDistSymbolExtraBits(d_symbol);
    }
  }
  return bits + ll_lengths[kEndSymbol];
}

// The bits of a block's symbols (without header and trees) for the given histogram.
size_t symbol_bits(const LitLenCounts& ll_counts, const DistCounts& d_counts,
                   const LitLenLengths& ll_lengths, const DistLengths& d_lengths,
                   const ZopfliLZ77Store& lz77, size_t lstart, size_t lend) {
  if (lstart + ZOPFLI_NUM_LL * 3 > lend) {
    return symbol_bits_counted_one_by_one(ll_lengths, d_lengths, lz77, lstart, lend);
  }
  size_t bits = 0;
  for (int i = 0; i < 256; ++i) bits += ll_lengths[i] * ll_counts[i];
  for (int i = 257; i < 286; ++i) {
    bits += ll_lengths[i] * ll_counts[i];
    bits += ZopfliGetLengthSymbolExtraBits(i) * ll_counts[i];
  }
  for (int i = 0; i < 30; ++i) {
    bits += d_lengths[i] * d_counts[i];
    bits += ZopfliGetDistSymbolExtraBits(i) * d_counts[i];
  }
  return bits + ll_lengths[kEndSymbol];
}

// Evens out symbol counts so that the code lengths run-length encode better.
template <size_t N>
void smooth_counts_for_rle(std::array<size_t, N>& counts) {
  int length = static_cast<int>(N);
  for (; length >= 0; --length) {
    if (length == 0) return;
    if (counts[length - 1] != 0) break;
  }
  // Mark the runs that already encode well: 5 or more zeros, 7 or more of another value.
  std::vector<char> good_for_rle(static_cast<size_t>(length), 0);
  size_t symbol = counts[0];
  int stride = 0;
  for (int i = 0; i < length + 1; ++i) {
    if (i == length || counts[i] != symbol) {
      if ((symbol == 0 && stride >= 5) || (symbol != 0 && stride >= 7)) {
        for (int k = 0; k < stride; ++k) good_for_rle[i - k - 1] = 1;
      }
      stride = 1;
      if (i != length) symbol = counts[i];
    } else {
      ++stride;
    }
  }
  // Replace the counts of other strides by their mean where that makes longer runs.
  stride = 0;
  size_t limit = counts[0];
  size_t sum = 0;
  for (int i = 0; i < length + 1; ++i) {
    const size_t here = i == length ? 0 : counts[i];
    const size_t distance = here > limit ? here - limit : limit - here;
    if (i == length || good_for_rle[i] || distance >= 4) {
      if (stride >= 4 || (stride >= 3 && sum == 0)) {
        size_t count = (sum + static_cast<size_t>(stride) / 2) / static_cast<size_t>(stride);
        if (static_cast<int>(count) < 1) count = 1;
        if (sum == 0) count = 0;
        for (int k = 0; k < stride; ++k) counts[i - k - 1] = count;
      }
      stride = 0;
      sum = 0;
      if (i < length - 3) {
        limit = (counts[i] + counts[i + 1] + counts[i + 2] + counts[i + 3] + 2) / 4;
      } else if (i < length) {
        limit = counts[i];
      } else {
        limit = 0;
      }
    }
    ++stride;
    if (i != length) sum += counts[i];
  }
}

// Length-limited Huffman code lengths for the counts; at least two distance codes.
void huffman_lengths(const LitLenCounts& ll_counts, const DistCounts& d_counts,
                     LitLenLengths& ll_lengths, DistLengths& d_lengths) {
  ZopfliCalculateBitLengths(ll_counts.data(), ZOPFLI_NUM_LL, kMaxCodeBits, ll_lengths.data());
  ZopfliCalculateBitLengths(d_counts.data(), ZOPFLI_NUM_D, kMaxCodeBits, d_lengths.data());
  patch_distance_codes(d_lengths);
}

// Dynamic code lengths for a block: Huffman lengths of its histogram, or of the smoothed
// histogram when that makes trees plus data smaller.
void dynamic_lengths(const ZopfliLZ77Store& lz77, size_t lstart, size_t lend,
                     LitLenLengths& ll_lengths, DistLengths& d_lengths) {
  LitLenCounts ll_counts;
  DistCounts d_counts;
  ZopfliLZ77GetHistogram(&lz77, lstart, lend, ll_counts.data(), d_counts.data());
  ll_counts[kEndSymbol] = 1;
  // Both sums in double, as Zopfli compares them.
  auto block_bits = [&](const LitLenLengths& ll, const DistLengths& d) {
    return static_cast<double>(best_tree(ll, d, nullptr)) +
           static_cast<double>(symbol_bits(ll_counts, d_counts, ll, d, lz77, lstart, lend));
  };
  huffman_lengths(ll_counts, d_counts, ll_lengths, d_lengths);

  LitLenCounts ll_smoothed = ll_counts;
  DistCounts d_smoothed = d_counts;
  smooth_counts_for_rle(ll_smoothed);
  smooth_counts_for_rle(d_smoothed);
  LitLenLengths ll_lengths2;
  DistLengths d_lengths2;
  huffman_lengths(ll_smoothed, d_smoothed, ll_lengths2, d_lengths2);

  if (block_bits(ll_lengths2, d_lengths2) < block_bits(ll_lengths, d_lengths)) {
    ll_lengths = ll_lengths2;
    d_lengths = d_lengths2;
  }
}

void fixed_lengths(LitLenLengths& ll_lengths, DistLengths& d_lengths) {
  for (size_t i = 0; i < 144; ++i) ll_lengths[i] = 8;
  for (size_t i = 144; i < 256; ++i) ll_lengths[i] = 9;
  for (size_t i = 256; i < 280; ++i) ll_lengths[i] = 7;
  for (size_t i = 280; i < 288; ++i) ll_lengths[i] = 8;
  d_lengths.fill(5);
}

// Stored blocks of at most 65535 bytes over [begin, end) of `data`, at least one.
void add_stored_blocks(bool final, const uint8_t* data, size_t begin, size_t end,
                       DeflateBitWriter& out) {
  size_t pos = begin;
  for (;;) {
    uint16_t size = kMaxStoredBlock;
    if (pos + size > end) size = static_cast<uint16_t>(end - pos);
    const bool last = pos + size >= end;
    const auto nlen = static_cast<uint16_t>(~size);
    out.add_bit(final && last);
    out.add_bit(0);
    out.add_bit(0);
    out.skip_to_byte();
    out.add_byte(static_cast<uint8_t>(size % 256));
    out.add_byte(static_cast<uint8_t>(size / 256));
    out.add_byte(static_cast<uint8_t>(nlen % 256));
    out.add_byte(static_cast<uint8_t>(nlen / 256));
    for (size_t i = 0; i < size; ++i) out.add_byte(data[pos + i]);
    if (last) break;
    pos += size;
  }
}

void add_symbols(const ZopfliLZ77Store& lz77, size_t lstart, size_t lend,
                 const LitLenLengths& ll_lengths,
                 const std::array<unsigned, ZOPFLI_NUM_LL>& ll_codes, const DistLengths& d_lengths,
                 const std::array<unsigned, ZOPFLI_NUM_D>& d_codes, DeflateBitWriter& out) {
  for (size_t i = lstart; i < lend; ++i) {
    const unsigned dist = lz77.dists[i];
    const unsigned litlen = lz77.litlens[i];
    if (dist == 0) {
      out.add_huffman_bits(ll_codes[litlen], ll_lengths[litlen]);
      continue;
    }
    const auto lls = static_cast<unsigned>(ZopfliGetLengthSymbol(static_cast<int>(litlen)));
    const auto ds = static_cast<unsigned>(ZopfliGetDistSymbol(static_cast<int>(dist)));
    out.add_huffman_bits(ll_codes[lls], ll_lengths[lls]);
    out.add_bits(static_cast<unsigned>(ZopfliGetLengthExtraBitsValue(static_cast<int>(litlen))),
                 static_cast<unsigned>(ZopfliGetLengthExtraBits(static_cast<int>(litlen))));
    out.add_huffman_bits(d_codes[ds], d_lengths[ds]);
    out.add_bits(static_cast<unsigned>(ZopfliGetDistExtraBitsValue(static_cast<int>(dist))),
                 static_cast<unsigned>(ZopfliGetDistExtraBits(static_cast<int>(dist))));
  }
}

// One block of the given type (0 stored, 1 fixed, 2 dynamic) over symbols [lstart, lend).
void add_block(int btype, bool final, const ZopfliLZ77Store& lz77, size_t lstart, size_t lend,
               DeflateBitWriter& out) {
  if (btype == 0) {
    const size_t length = ZopfliLZ77GetByteRange(&lz77, lstart, lend);
    const size_t pos = lstart == lend ? 0 : lz77.pos[lstart];
    add_stored_blocks(final, lz77.data, pos, pos + length, out);
    return;
  }
  out.add_bit(final);
  out.add_bit(static_cast<unsigned>(btype) & 1u);
  out.add_bit((static_cast<unsigned>(btype) & 2u) >> 1);

  LitLenLengths ll_lengths;
  DistLengths d_lengths;
  if (btype == 1) {
    fixed_lengths(ll_lengths, d_lengths);
  } else {
    dynamic_lengths(lz77, lstart, lend, ll_lengths, d_lengths);
    best_tree(ll_lengths, d_lengths, &out);
  }
  std::array<unsigned, ZOPFLI_NUM_LL> ll_codes;
  std::array<unsigned, ZOPFLI_NUM_D> d_codes;
  ZopfliLengthsToSymbols(ll_lengths.data(), ZOPFLI_NUM_LL, kMaxCodeBits, ll_codes.data());
  ZopfliLengthsToSymbols(d_lengths.data(), ZOPFLI_NUM_D, kMaxCodeBits, d_codes.data());
  add_symbols(lz77, lstart, lend, ll_lengths, ll_codes, d_lengths, d_codes, out);
  out.add_huffman_bits(ll_codes[kEndSymbol], ll_lengths[kEndSymbol]);
}

// The cheapest block type for symbols [lstart, lend); for a fixed-tree block the symbols may
// be parsed anew for the fixed tree.
void add_block_of_best_type(const ZopfliOptions& options, bool final, const ZopfliLZ77Store& lz77,
                            size_t lstart, size_t lend, DeflateBitWriter& out) {
  const double stored_cost = ZopfliCalculateBlockSize(&lz77, lstart, lend, 0);
  double fixed_cost = ZopfliCalculateBlockSize(&lz77, lstart, lend, 1);
  const double dynamic_cost = ZopfliCalculateBlockSize(&lz77, lstart, lend, 2);
  const bool reparse_fixed = lz77.size < kSmallStoreSymbols || fixed_cost <= dynamic_cost * 1.1;

  if (lstart == lend) {  // the smallest empty block: fixed tree, end code 0000000
    out.add_bits(final, 1);
    out.add_bits(1, 2);
    out.add_bits(0, 7);
    return;
  }
  Lz77Store fixed(lz77.data);
  if (reparse_fixed) {
    const size_t begin = lz77.pos[lstart];
    const size_t end = begin + ZopfliLZ77GetByteRange(&lz77, lstart, lend);
    BlockState state(options, begin, end);
    ZopfliLZ77OptimalFixed(&state.state, lz77.data, begin, end, &fixed.store);
    fixed_cost = ZopfliCalculateBlockSize(&fixed.store, 0, fixed.store.size, 1);
  }
  if (stored_cost < fixed_cost && stored_cost < dynamic_cost) {
    add_block(0, final, lz77, lstart, lend, out);
  } else if (fixed_cost < dynamic_cost) {
    if (reparse_fixed) {
      add_block(1, final, fixed.store, 0, fixed.store.size, out);
    } else {
      add_block(1, final, lz77, lstart, lend, out);
    }
  } else {
    add_block(2, final, lz77, lstart, lend, out);
  }
}

}  // namespace

struct ZopfliPart::State {
  State(const ZopfliOptions& o, std::span<const uint8_t> in, size_t b, size_t e, bool f)
      : options(o), data(in.data()), begin(b), end(e), final(f) {}
  const ZopfliOptions options;
  const uint8_t* data;
  const size_t begin;
  const size_t end;
  const bool final;
  MallocArray byte_splits;  // block boundaries in the input
  std::vector<std::unique_ptr<Lz77Store>> parsed;
  std::vector<double> cost;

  size_t block_begin(size_t i) const { return i == 0 ? begin : byte_splits.data[i - 1]; }
  size_t block_end(size_t i) const { return i == byte_splits.size ? end : byte_splits.data[i]; }
};

ZopfliPart::ZopfliPart(const ZopfliOptions& options, std::span<const uint8_t> in, size_t begin,
                       size_t end, bool final)
    : state_(std::make_unique<State>(options, in, begin, end, final)) {
  if (!options.blocksplitting) throw std::invalid_argument("ZopfliPart: needs block splitting");
}

ZopfliPart::~ZopfliPart() = default;
ZopfliPart::ZopfliPart(ZopfliPart&&) noexcept = default;
ZopfliPart& ZopfliPart::operator=(ZopfliPart&&) noexcept = default;

void ZopfliPart::split() {
  State& s = *state_;
  ZopfliBlockSplit(&s.options, s.data, s.begin, s.end,
                   static_cast<size_t>(s.options.blocksplittingmax), &s.byte_splits.data,
                   &s.byte_splits.size);
  const size_t blocks = s.byte_splits.size + 1;
  s.parsed.clear();
  for (size_t i = 0; i < blocks; ++i) s.parsed.push_back(std::make_unique<Lz77Store>(s.data));
  s.cost.assign(blocks, 0.0);
}

size_t ZopfliPart::block_count() const { return state_->parsed.size(); }

size_t ZopfliPart::block_bytes(size_t i) const {
  return state_->block_end(i) - state_->block_begin(i);
}

void ZopfliPart::parse_block(size_t i) {
  State& s = *state_;
  BlockState state(s.options, s.block_begin(i), s.block_end(i));
  ZopfliLZ77Optimal(&state.state, s.data, s.block_begin(i), s.block_end(i), s.options.numiterations,
                    &s.parsed[i]->store);
  s.cost[i] = ZopfliCalculateBlockSizeAutoType(&s.parsed[i]->store, 0, s.parsed[i]->store.size);
}

// From here on as Zopfli does it, in order: join the parses, try splitting them again, write.
void ZopfliPart::finish(DeflateBitWriter& out) {
  State& s = *state_;
  Lz77Store lz77(s.data);
  double total_cost = 0;
  std::vector<size_t> splits;
  const size_t blocks = s.parsed.size();
  for (size_t i = 0; i < blocks; ++i) {
    total_cost += s.cost[i];
    ZopfliAppendLZ77Store(&s.parsed[i]->store, &lz77.store);
    if (i + 1 < blocks) splits.push_back(lz77.store.size);
    s.parsed[i].reset();  // the joined copy is all that is needed from here on
  }
  if (blocks > 2) {
    MallocArray splits2;
    ZopfliBlockSplitLZ77(&s.options, &lz77.store, static_cast<size_t>(s.options.blocksplittingmax),
                         &splits2.data, &splits2.size);
    double total_cost2 = 0;
    for (size_t i = 0; i <= splits2.size; ++i) {
      const size_t lstart = i == 0 ? 0 : splits2.data[i - 1];
      const size_t lend = i == splits2.size ? lz77.store.size : splits2.data[i];
      total_cost2 += ZopfliCalculateBlockSizeAutoType(&lz77.store, lstart, lend);
    }
    if (total_cost2 < total_cost) splits.assign(splits2.data, splits2.data + splits2.size);
  }
  for (size_t i = 0; i <= splits.size(); ++i) {
    const size_t lstart = i == 0 ? 0 : splits[i - 1];
    const size_t lend = i == splits.size() ? lz77.store.size : splits[i];
    add_block_of_best_type(s.options, s.final && i == splits.size(), lz77.store, lstart, lend, out);
  }
  s.parsed.clear();
}

void compress_zopfli_parts(std::span<ZopfliPart> parts, int threads,
                           std::span<DeflateBitWriter> outs) {
  threads = std::max(threads, 1);
  const int part_count = static_cast<int>(parts.size());
  parallelFor(
      part_count, threads, [&](int k) { parts[static_cast<size_t>(k)].split(); },
      ParallelSchedule::kOneAtATime);

  // Every block of every part, largest first, so that the threads finish together.
  std::vector<std::pair<size_t, size_t>> blocks;
  for (size_t p = 0; p < parts.size(); ++p) {
    for (size_t i = 0; i < parts[p].block_count(); ++i) blocks.emplace_back(p, i);
  }
  std::stable_sort(blocks.begin(), blocks.end(), [&](const auto& a, const auto& b) {
    return parts[a.first].block_bytes(a.second) > parts[b.first].block_bytes(b.second);
  });
  parallelFor(
      static_cast<int>(blocks.size()), threads,
      [&](int k) {
        const auto [p, i] = blocks[static_cast<size_t>(k)];
        parts[p].parse_block(i);
      },
      ParallelSchedule::kOneAtATime);

  parallelFor(
      part_count, threads,
      [&](int k) { parts[static_cast<size_t>(k)].finish(outs[static_cast<size_t>(k)]); },
      ParallelSchedule::kOneAtATime);
}

void zopfli_deflate_part(const ZopfliOptions& options, std::span<const uint8_t> in, size_t begin,
                         size_t end, bool final, int threads, DeflateBitWriter& out) {
  ZopfliPart part(options, in, begin, end, final);
  compress_zopfli_parts({&part, 1}, threads, {&out, 1});
}

}  // namespace squashling
