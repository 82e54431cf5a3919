#include "imagedata/row_filters.h"

namespace squashling {

// Placeholder: every row unfiltered.
uint8_t filter_set_for_choice(int32_t) { return kFilterBitNone; }

std::vector<uint8_t> filter_image(std::span<const uint8_t> raw_rows, size_t row_bytes,
                                  size_t height, size_t, uint8_t) {
  std::vector<uint8_t> out;
  out.reserve((row_bytes + 1) * height);
  for (size_t y = 0; y < height; ++y) {
    out.push_back(kFilterTypeNone);
    out.insert(out.end(), raw_rows.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
               raw_rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * row_bytes));
  }
  return out;
}

}  // namespace squashling
