#include "imagedata/row_filters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <vector>

namespace squashling {
namespace {

using Bytes = std::vector<uint8_t>;

// A hand-worked image: raw rows in, filtered rows (type byte first) out.
struct FilterCase {
  const char* name;
  size_t row_bytes;
  size_t bpp;
  uint8_t filter_set;
  Bytes raw;
  Bytes expected;
};

// Each expected row is worked out by hand from the filter definitions; the comments give the
// scores the choice rests on (score = sum of |byte as signed 8-bit|).
// clang-format off
const FilterCase kCases[] = {
    {"ZeroRowAllFiltersScoreZeroSoNoneWins", 4, 1, kFilterBitsAll, {0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    // None 100, Sub 40, Up 100 (ties None), Average 70, Paeth 40 (ties Sub): Sub.
    {"FirstRowUpTiesNoneAndPaethTiesSub", 4, 1, kFilterBitsAll,
     {10, 20, 30, 40}, {1, 10, 10, 10, 10}},
    // Row 0: None 1, Up 1 -> None. Row 1: None 0x80 = 128; Up 0x80 - 0xFF = 0x81 = 127 -> Up.
    {"ByteEightyScoresOneHundredTwentyEight", 1, 1, kFilterBitNone | kFilterBitUp,
     {0xFF, 0x80}, {0, 0xFF, 2, 0x81}},
    // One RGB pixel per row, bpp 3. Row 0: every filter gives the raw bytes, None wins.
    // Row 1: None 207, Sub 207, Up 3, Average 101+51+26 = 178, Paeth (predicts b) 3 -> Up.
    {"OnePixelRgbRows", 3, 3, kFilterBitsAll,
     {200, 100, 50, 201, 101, 51}, {0, 200, 100, 50, 2, 1, 1, 1}},
    // A single filter applies to every row, the first included, with no scoring.
    {"SubAloneOnEveryRow", 3, 1, kFilterBitSub,
     {5, 7, 4, 5, 7, 4}, {1, 5, 2, 253, 1, 5, 2, 253}},
    // Without None the bound starts at 0x7FFFFFFF. Row 0: Sub 9+8+8+8 = 33, Up = raw 20 -> Up
    // although None would tie. Row 1: Sub 33, Up 0 -> Up.
    {"SubAndUpWithoutNone", 4, 1, kFilterBitSub | kFilterBitUp,
     {9, 1, 9, 1, 9, 1, 9, 1}, {2, 9, 1, 9, 1, 2, 0, 0, 0, 0}},
    // All zero rows and no None: Sub scores 0 < 0x7FFFFFFF and is taken first.
    {"SubAndUpOnZeroRowsTakesSub", 2, 1, kFilterBitSub | kFilterBitUp,
     {0, 0, 0, 0}, {1, 0, 0, 1, 0, 0}},
    // Average adds a + b in 9 bits: a = 200, b = 100 predicts 150 (8-bit wrap would give 22).
    {"AverageSumDoesNotWrap", 2, 1, kFilterBitAverage,
     {0, 100, 200, 0}, {3, 0, 100, 3, 200, 106}},
    // 16-bit RGB: bpp 6, so Sub leaves the first six bytes alone.
    {"SubWithSixBytePixels", 8, 6, kFilterBitSub,
     {1, 2, 3, 4, 5, 6, 11, 22}, {1, 1, 2, 3, 4, 5, 6, 10, 20}},
    // Bits 0-2 of a mask name no filter: 0x13 is Sub alone.
    {"LowMaskBitsIgnored", 2, 1, 0x13, {3, 5}, {1, 3, 2}},
    // No filter bit at all: rows go out unfiltered.
    {"EmptySetWritesNone", 2, 1, 0x00, {3, 5}, {0, 3, 5}},
};
// clang-format on

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTable : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, GivesHandWorkedRows) {
  const FilterCase& c = GetParam();
  const size_t height = c.raw.size() / c.row_bytes;
  EXPECT_EQ(filter_image(c.raw, c.row_bytes, height, c.bpp, c.filter_set), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RowFilters, FilterTable, testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The Paeth predictor's ties and wrap-around, each case one 2x2 image with bpp 1: row 0 is
// (c, b), row 1 is (a, x), so the second byte of row 1 sees exactly a, b, c.
struct PaethCase {
  uint8_t a, b, c;
  uint8_t predicted;
};

TEST(RowFilters, PaethPredictorCornerCases) {
  const PaethCase cases[] = {
      {10, 10, 10, 10},  // all distances 0: a
      {30, 30, 20, 30},  // pa = pb = 10 < pc = 20: a before b
      {10, 20, 10, 20},  // pa 10, pb 0, pc 10: b
      {10, 20, 15, 15},  // pa 5, pb 5, pc 0: c
      {30, 0, 20, 0},    // pa 20, pb = pc = 10: b before c
      {255, 0, 255, 0},  // pa 255, pb 0, pc 255: b (no 8-bit wrap in the distances)
      {0, 255, 255, 0},  // pa 0: a
  };
  constexpr uint8_t x = 100;
  for (const PaethCase& p : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << int{p.a} << " b=" << int{p.b} << " c=" << int{p.c});
    const Bytes raw = {p.c, p.b, p.a, x};
    const Bytes out = filter_image(raw, 2, 2, 1, kFilterBitPaeth);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[3], kFilterTypePaeth);
    EXPECT_EQ(out[4], static_cast<uint8_t>(p.a - p.c));  // first byte: predictor sees only b
    EXPECT_EQ(out[5], static_cast<uint8_t>(x - p.predicted));
  }
}

TEST(RowFilters, FilterChoiceMapsToFilterSet) {
  EXPECT_EQ(filter_set_for_choice(0), kFilterBitNone);
  EXPECT_EQ(filter_set_for_choice(1), kFilterBitSub);
  EXPECT_EQ(filter_set_for_choice(2), kFilterBitUp);
  EXPECT_EQ(filter_set_for_choice(3), kFilterBitAverage);
  EXPECT_EQ(filter_set_for_choice(4), kFilterBitPaeth);
  EXPECT_EQ(filter_set_for_choice(5), kFilterBitsAll);
  EXPECT_EQ(filter_set_for_choice(0x30), kFilterBitSub | kFilterBitUp);
}

// --- Property checks on generated images against a plain reference ---

// The PNG decoder's inverse filters, written straight from the definitions.
uint8_t reference_predict(uint8_t type, int a, int b, int c) {
  switch (type) {
    case kFilterTypeSub:
      return static_cast<uint8_t>(a);
    case kFilterTypeUp:
      return static_cast<uint8_t>(b);
    case kFilterTypeAverage:
      return static_cast<uint8_t>((a + b) / 2);
    case kFilterTypePaeth: {
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
      return static_cast<uint8_t>(pb <= pc ? b : c);
    }
    default:
      return 0;
  }
}

Bytes reference_filter_row(const Bytes& raw, size_t y, size_t row_bytes, size_t bpp, uint8_t type) {
  Bytes row(row_bytes);
  for (size_t i = 0; i < row_bytes; ++i) {
    const int a = i >= bpp ? raw[y * row_bytes + i - bpp] : 0;
    const int b = y > 0 ? raw[(y - 1) * row_bytes + i] : 0;
    const int c = (y > 0 && i >= bpp) ? raw[(y - 1) * row_bytes + i - bpp] : 0;
    row[i] = static_cast<uint8_t>(raw[y * row_bytes + i] - reference_predict(type, a, b, c));
  }
  return row;
}

uint64_t reference_score(const Bytes& row) {
  uint64_t sum = 0;
  for (uint8_t v : row) sum += v < 128 ? v : 256 - v;
  return sum;
}

// The selection rule without early stops: least score wins, earlier filter on ties.
uint8_t reference_choice(const Bytes& raw, size_t y, size_t row_bytes, size_t bpp, uint8_t set) {
  const uint8_t bits[] = {kFilterBitNone, kFilterBitSub, kFilterBitUp, kFilterBitAverage,
                          kFilterBitPaeth};
  int count = 0;
  for (uint8_t bit : bits) count += (set & bit) ? 1 : 0;
  uint8_t best = kFilterTypeNone;
  uint64_t bound = 0x7FFFFFFF;
  for (uint8_t type = 0; type < 5; ++type) {
    if (!(set & bits[type])) continue;
    if (count == 1) return type;
    const uint64_t score = reference_score(reference_filter_row(raw, y, row_bytes, bpp, type));
    if (type == kFilterTypeNone || score < bound) {
      bound = score;
      best = type;
    }
  }
  return best;
}

Bytes unfilter(const Bytes& filtered, size_t row_bytes, size_t height, size_t bpp) {
  Bytes raw(row_bytes * height);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t type = filtered[y * (row_bytes + 1)];
    for (size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= bpp ? raw[y * row_bytes + i - bpp] : 0;
      const int b = y > 0 ? raw[(y - 1) * row_bytes + i] : 0;
      const int c = (y > 0 && i >= bpp) ? raw[(y - 1) * row_bytes + i - bpp] : 0;
      raw[y * row_bytes + i] = static_cast<uint8_t>(filtered[y * (row_bytes + 1) + 1 + i] +
                                                    reference_predict(type, a, b, c));
    }
  }
  return raw;
}

// Smooth gradients with noise and flat runs, so that every filter wins some rows.
Bytes generated_rows(size_t row_bytes, size_t height, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes raw(row_bytes * height);
  for (size_t y = 0; y < height; ++y) {
    const unsigned style = rng() % 4;
    for (size_t i = 0; i < row_bytes; ++i) {
      const unsigned noise = rng() % (style == 0 ? 1 : style == 3 ? 256 : 9);
      raw[y * row_bytes + i] = static_cast<uint8_t>((style == 1 ? i * 3 : y * 2 + i / 7) + noise);
    }
  }
  return raw;
}

struct Shape {
  size_t row_bytes, height, bpp;
};

// Widths around the 512-byte scoring pieces and with odd bpp tails; every set of filters that
// the trial search can ask for, plus some odd masks.
TEST(RowFilters, MatchesReferenceChoiceAndInvertsOnGeneratedImages) {
  const Shape shapes[] = {{1, 5, 1},    {7, 9, 3},    {511, 6, 1}, {513, 6, 4},
                          {1030, 8, 3}, {1545, 5, 6}, {4000, 4, 8}};
  const uint8_t sets[] = {0x08, 0x10, 0x20, 0x40, 0x80, 0xF8, 0x30, 0x70, 0xE0, 0x18, 0x88};
  unsigned seed = 1;
  for (const Shape& s : shapes) {
    const Bytes raw = generated_rows(s.row_bytes, s.height, seed++);
    for (uint8_t set : sets) {
      SCOPED_TRACE(testing::Message() << "row bytes " << s.row_bytes << " bpp " << s.bpp
                                      << " set 0x" << std::hex << int{set});
      const Bytes out = filter_image(raw, s.row_bytes, s.height, s.bpp, set);
      ASSERT_EQ(out.size(), (s.row_bytes + 1) * s.height);
      for (size_t y = 0; y < s.height; ++y)
        EXPECT_EQ(out[y * (s.row_bytes + 1)], reference_choice(raw, y, s.row_bytes, s.bpp, set))
            << "row " << y;
      EXPECT_EQ(unfilter(out, s.row_bytes, s.height, s.bpp), raw);
    }
  }
}

TEST(RowFilters, RejectsTooFewRawBytes) {
  const Bytes raw(10);
  EXPECT_THROW(filter_image(raw, 4, 3, 1, kFilterBitsAll), std::invalid_argument);
}

}  // namespace
}  // namespace squashling
