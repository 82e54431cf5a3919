// The five PNG row filters (filter method 0) and the per-row choice among a permitted set.
//
// With one filter in the set every row gets it. With several, each row gets the filter whose
// output has the smallest sum of absolute byte values (each byte read as signed 8-bit); ties keep
// the earlier filter in the order None, Sub, Up, Average, Paeth, and a filter stops early once
// its running sum passes the best complete one. Filters work on bytes, never on samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace squashling {

// Filter type bytes written in front of each filtered row.
inline constexpr uint8_t kFilterTypeNone = 0;
inline constexpr uint8_t kFilterTypeSub = 1;
inline constexpr uint8_t kFilterTypeUp = 2;
inline constexpr uint8_t kFilterTypeAverage = 3;
inline constexpr uint8_t kFilterTypePaeth = 4;

// Bits of a filter set, as libpng's png_set_filter numbers them.
inline constexpr uint8_t kFilterBitNone = 0x08;
inline constexpr uint8_t kFilterBitSub = 0x10;
inline constexpr uint8_t kFilterBitUp = 0x20;
inline constexpr uint8_t kFilterBitAverage = 0x40;
inline constexpr uint8_t kFilterBitPaeth = 0x80;
inline constexpr uint8_t kFilterBitsAll = 0xF8;

// The filter set of a trial's filter choice: 0-4 one filter (None, Sub, Up, Average, Paeth),
// 5 all five, 6 and above the value itself used as a bit mask (low byte).
uint8_t filter_set_for_choice(int32_t filter_choice);

// Filters a whole image. `raw_rows` holds `height` rows of `row_bytes` bytes back to back, in
// their stored PNG layout (sub-byte samples already packed). `bytes_per_pixel` is
// ceil(bits per pixel / 8), at least 1. Returns height * (row_bytes + 1) bytes: each row led by
// its filter type byte. Throws std::bad_alloc when memory runs out, std::invalid_argument when
// `raw_rows` is shorter than height * row_bytes.
std::vector<uint8_t> filter_image(std::span<const uint8_t> raw_rows, size_t row_bytes,
                                  size_t height, size_t bytes_per_pixel, uint8_t filter_set);

}  // namespace squashling
