#include "encoder/png_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "common/colour_count.h"

namespace squashling {
namespace {

constexpr float kOpaque = 255.0f;
constexpr float kTransparent = 0.0f;
constexpr float kSixteenBitScale = 256.0f;
constexpr uint16_t kMax16 = 65535;
// Luma weights of the palette sort, applied in single precision in this order.
constexpr float kLumaRed = 0.299f;
constexpr float kLumaGreen = 0.587f;
constexpr float kLumaBlue = 0.114f;

// An RGBA colour of 8-bit samples packed into one word, so comparing colours is one compare.
using PackedColour = uint32_t;

constexpr PackedColour pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return PackedColour{r} | (PackedColour{g} << 8) | (PackedColour{b} << 16) | (PackedColour{a} << 24);
}
constexpr uint8_t red_of(PackedColour c) { return static_cast<uint8_t>(c); }
constexpr uint8_t green_of(PackedColour c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t blue_of(PackedColour c) { return static_cast<uint8_t>(c >> 16); }
constexpr uint8_t alpha_of(PackedColour c) { return static_cast<uint8_t>(c >> 24); }

struct FillColour {
  float r = kOpaque, g = kOpaque, b = kOpaque;
};

// The colour of the first pixel in raster order that is not fully transparent; white if none.
FillColour find_fill_colour(const PlanarImage& image) {
  const size_t count = image.pixelCount();
  for (size_t i = 0; i < count; ++i) {
    if (image.planeA[i] != kTransparent) return {image.planeR[i], image.planeG[i], image.planeB[i]};
  }
  return {};
}

// Every alpha sample is exactly 0 or 255.
bool alpha_is_two_level(const PlanarImage& image) {
  return std::all_of(image.planeA.begin(), image.planeA.end(),
                     [](float a) { return a == kTransparent || a == kOpaque; });
}

bool alpha_is_used(const PlanarImage& image) {
  return image.hasAlpha() && image.pixelCount() > 0 &&
         std::any_of(image.planeA.begin(), image.planeA.end(), [](float a) { return a != kOpaque; });
}

// 8-bit RGBA of every pixel, alpha 255 where the image has no alpha plane.
std::vector<PackedColour> build_rgba(const PlanarImage& image) {
  const size_t count = image.pixelCount();
  std::vector<PackedColour> rgba(count);
  const bool alpha = image.hasAlpha();
  for (size_t i = 0; i < count; ++i) {
    rgba[i] = pack(to_8_bit(image.planeR[i]), to_8_bit(image.planeG[i]), to_8_bit(image.planeB[i]),
                   alpha ? to_8_bit(image.planeA[i]) : uint8_t{255});
  }
  return rgba;
}

// Finds palette entries by colour. Entries are unique, so "the first equal entry" of a linear
// scan and a hash lookup always agree; the table only makes long runs of colour changes cheap.
class PaletteIndex {
 public:
  static constexpr int kNotFound = -1;

  int find(PackedColour colour) const {
    for (size_t slot = hash(colour);; slot = (slot + 1) & kMask) {
      if (slots_[slot] == kEmpty) return kNotFound;
      if (keys_[slot] == colour) return slots_[slot];
    }
  }
  void add(PackedColour colour, int index) {
    size_t slot = hash(colour);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & kMask;
    keys_[slot] = colour;
    slots_[slot] = static_cast<int16_t>(index);
  }

 private:
  static constexpr size_t kSlots = 1024;  // at most 257 entries: the table stays sparse
  static constexpr size_t kMask = kSlots - 1;
  static constexpr int16_t kEmpty = -1;
  static size_t hash(PackedColour c) { return (c * 2654435761u) >> 22; }

  std::array<PackedColour, kSlots> keys_{};
  std::array<int16_t, kSlots> slots_ = [] {
    std::array<int16_t, kSlots> s{};
    s.fill(kEmpty);
    return s;
  }();
};

// Palette entries in order of first appearance and one index per pixel. Returns false as soon as
// a 257th colour appears.
bool build_palette(const std::vector<PackedColour>& rgba, int32_t width, int32_t height,
                   std::vector<PackedColour>& entries, std::vector<uint8_t>& indices) {
  PaletteIndex lookup;
  indices.resize(rgba.size());
  size_t i = 0;
  for (int32_t y = 0; y < height; ++y) {
    int guess = 0;  // the left neighbour's entry; entry 0 at the start of a row
    for (int32_t x = 0; x < width; ++x, ++i) {
      const PackedColour colour = rgba[i];
      if (static_cast<size_t>(guess) >= entries.size() || entries[static_cast<size_t>(guess)] != colour) {
        guess = lookup.find(colour);
        if (guess == PaletteIndex::kNotFound) {
          if (entries.size() == kMaxPaletteEntries) return false;
          guess = static_cast<int>(entries.size());
          entries.push_back(colour);
          lookup.add(colour, guess);
        }
      }
      indices[i] = static_cast<uint8_t>(guess);
    }
  }
  return true;
}

// Makes entry 0 a fully transparent key colour (c, 0, 0) that no other entry shares, and gives it
// to every fully transparent pixel. The entry those pixels had before stays, unused. Returns false
// when the palette would overflow.
bool insert_transparent_entry(const PlanarImage& image, std::vector<PackedColour>& rgba,
                              std::vector<PackedColour>& entries, std::vector<uint8_t>& indices) {
  if (entries.size() >= kMaxPaletteEntries) return false;
  std::array<bool, 256> red_taken{};
  for (PackedColour e : entries) {
    if (green_of(e) == 0 && blue_of(e) == 0) red_taken[red_of(e)] = true;
  }
  const auto free_red = std::find(red_taken.begin(), red_taken.end(), false);
  const PackedColour key = pack(static_cast<uint8_t>(free_red - red_taken.begin()), 0, 0, 0);
  entries.insert(entries.begin(), key);
  for (size_t i = 0; i < indices.size(); ++i) {
    if (image.planeA[i] == kTransparent) {
      rgba[i] = key;
      indices[i] = 0;
    } else {
      ++indices[i];
    }
  }
  return true;
}

float luma(PackedColour c) {
  return (static_cast<float>(green_of(c)) * kLumaGreen + static_cast<float>(red_of(c)) * kLumaRed) +
         static_cast<float>(blue_of(c)) * kLumaBlue;
}

// Sorts entries from `first` on by alpha, then luma, and renumbers the pixels to match.
void sort_palette_entries(std::vector<PackedColour>& entries, size_t first, std::vector<uint8_t>& indices) {
  std::vector<uint8_t> order(entries.size());
  std::iota(order.begin(), order.end(), uint8_t{0});
  std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.end(), [&](uint8_t a, uint8_t b) {
    const PackedColour ca = entries[a], cb = entries[b];
    if (alpha_of(ca) != alpha_of(cb)) return alpha_of(ca) < alpha_of(cb);
    return luma(ca) < luma(cb);
  });
  std::array<uint8_t, kMaxPaletteEntries> new_index{};
  std::vector<PackedColour> sorted(entries.size());
  for (size_t n = 0; n < order.size(); ++n) {
    sorted[n] = entries[order[n]];
    new_index[order[n]] = static_cast<uint8_t>(n);
  }
  entries.swap(sorted);
  for (uint8_t& index : indices) index = new_index[index];
}

uint8_t bit_depth_for(size_t entries) {
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

// Packs one byte per index into rows of `bit_depth` bits per pixel, leftmost pixel in the most
// significant bits, unused low bits zero.
void pack_indices(const std::vector<uint8_t>& indices, PngLayout& layout) {
  const size_t width = static_cast<size_t>(layout.width);
  const size_t height = static_cast<size_t>(layout.height);
  const unsigned depth = layout.bit_depth;
  layout.row_bytes = (width * depth + 7) / 8;
  layout.bytes_per_pixel = 1;
  layout.row_buffer.assign(layout.row_bytes * height, 0);
  const unsigned per_byte = 8 / depth;
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = layout.row_buffer.data() + y * layout.row_bytes;
    const uint8_t* source = indices.data() + y * width;
    if (depth == 8) {
      std::copy(source, source + width, row);
      continue;
    }
    for (size_t x = 0; x < width; ++x) {
      const unsigned shift = 8 - depth * (static_cast<unsigned>(x % per_byte) + 1);
      row[x / per_byte] |= static_cast<uint8_t>(source[x] << shift);
    }
  }
}

void fill_indexed_layout(const std::vector<PackedColour>& entries, const std::vector<uint8_t>& indices,
                         bool alpha_used, bool two_level, PngLayout& layout) {
  layout.colour_type = kColourTypeIndexed;
  layout.bit_depth = bit_depth_for(entries.size());
  for (PackedColour e : entries) {
    if (alpha_of(e) == 0) {
      layout.palette.push_back({0, 0, 0});
    } else {
      layout.palette.push_back({red_of(e), green_of(e), blue_of(e)});
    }
  }
  if (alpha_used && two_level) {
    layout.transparency = {0};
  } else if (alpha_used) {
    for (PackedColour e : entries) layout.transparency.push_back(alpha_of(e));
    while (!layout.transparency.empty() && layout.transparency.back() == 255) layout.transparency.pop_back();
  }
  pack_indices(indices, layout);
}

// Indexed colour when the pixels fit in 256 entries; false means direct colour instead.
bool try_indexed(PlanarImage& image, std::vector<PackedColour>& rgba, bool alpha_used, bool sort,
                 PngLayout& layout) {
  bool two_level = false;
  if (alpha_used) {
    two_level = alpha_is_two_level(image);
    if (two_level) {
      apply_transparent_fill(image);
      const FillColour fill = find_fill_colour(image);
      const PackedColour transparent_fill = pack(to_8_bit(fill.r), to_8_bit(fill.g), to_8_bit(fill.b), 0);
      for (size_t i = 0; i < rgba.size(); ++i) {
        if (image.planeA[i] == kTransparent) rgba[i] = transparent_fill;
      }
    } else if (countDistinctColours(image, true, kMaxPaletteEntries + 1) > kMaxPaletteEntries) {
      // Graded alpha over more than 256 exact colours: a palette would lose precision.
      return false;
    }
  }
  std::vector<PackedColour> entries;
  std::vector<uint8_t> indices;
  if (!build_palette(rgba, image.width, image.height, entries, indices)) return false;
  if (two_level && !insert_transparent_entry(image, rgba, entries, indices)) return false;
  if (sort) sort_palette_entries(entries, two_level ? 1 : 0, indices);
  fill_indexed_layout(entries, indices, alpha_used, two_level, layout);
  return true;
}

void fill_direct_layout(const PlanarImage& image, const std::vector<PackedColour>& rgba, bool alpha_used,
                        PngLayout& layout) {
  const size_t count = image.pixelCount();
  layout.bit_depth = 8;
  layout.colour_type = alpha_used ? kColourTypeTruecolourAlpha : kColourTypeTruecolour;
  layout.bytes_per_pixel = alpha_used ? 4 : 3;
  layout.row_bytes = static_cast<size_t>(image.width) * layout.bytes_per_pixel;
  layout.row_buffer.resize(layout.row_bytes * static_cast<size_t>(image.height));
  uint8_t* out = layout.row_buffer.data();
  for (size_t i = 0; i < count; ++i) {
    if (alpha_used) {
      // Converted again from the planes, which may have received the transparent fill.
      *out++ = to_8_bit(image.planeR[i]);
      *out++ = to_8_bit(image.planeG[i]);
      *out++ = to_8_bit(image.planeB[i]);
      *out++ = to_8_bit(image.planeA[i]);
    } else {
      *out++ = red_of(rgba[i]);
      *out++ = green_of(rgba[i]);
      *out++ = blue_of(rgba[i]);
    }
  }
}

bool colour_planes_equal(const PlanarImage& image) {
  return image.planeR == image.planeG && image.planeG == image.planeB;
}

void put_16(uint8_t*& out, float v) {
  const uint16_t s = to_16_bit(v);
  *out++ = static_cast<uint8_t>(s >> 8);
  *out++ = static_cast<uint8_t>(s);
}

// 16-bit grey or truecolour, with alpha when the image has an alpha plane. No pHYs.
void fill_sixteen_bit_layout(const PlanarImage& image, PngLayout& layout) {
  const bool alpha = image.hasAlpha();
  const bool grey = alpha ? colour_planes_equal(image) : image.sourceIsGrey;
  layout.bit_depth = 16;
  layout.colour_type = grey ? (alpha ? kColourTypeGreyAlpha : kColourTypeGrey)
                            : (alpha ? kColourTypeTruecolourAlpha : kColourTypeTruecolour);
  const size_t channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
  layout.bytes_per_pixel = 2 * channels;
  layout.row_bytes = static_cast<size_t>(image.width) * layout.bytes_per_pixel;
  layout.row_buffer.resize(layout.row_bytes * static_cast<size_t>(image.height));
  uint8_t* out = layout.row_buffer.data();
  const size_t count = image.pixelCount();
  for (size_t i = 0; i < count; ++i) {
    if (grey) {
      put_16(out, image.planeG[i]);
    } else {
      put_16(out, image.planeR[i]);
      put_16(out, image.planeG[i]);
      put_16(out, image.planeB[i]);
    }
    if (alpha) put_16(out, image.planeA[i]);
  }
}

}  // namespace

uint8_t to_8_bit(float v) {
  if (!(v > 0.0f)) return 0;  // negatives and NaN
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::nearbyint(v));  // default rounding: half to even
}

uint16_t to_16_bit(float v) {
  const float scaled = v * kSixteenBitScale;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= static_cast<float>(kMax16)) return kMax16;
  return static_cast<uint16_t>(std::nearbyint(scaled));
}

bool apply_transparent_fill(PlanarImage& image) {
  if (!image.hasAlpha() || !alpha_is_two_level(image) || !alpha_is_used(image)) return false;
  const FillColour fill = find_fill_colour(image);
  bool changed = false;
  const size_t count = image.pixelCount();
  for (size_t i = 0; i < count; ++i) {
    if (image.planeA[i] != kTransparent) continue;
    if (image.planeR[i] != fill.r || image.planeG[i] != fill.g || image.planeB[i] != fill.b) {
      image.planeR[i] = fill.r;
      image.planeG[i] = fill.g;
      image.planeB[i] = fill.b;
      changed = true;
    }
  }
  return changed;
}

PngLayout decide_png_layout(PlanarImage& image, bool sixteen_bit, bool allow_palette, bool sort_palette) {
  PngLayout layout;
  layout.width = image.width;
  layout.height = image.height;
  if (sixteen_bit) {
    fill_sixteen_bit_layout(image, layout);
    return layout;
  }
  std::vector<PackedColour> rgba = build_rgba(image);
  const bool alpha_used = alpha_is_used(image);
  if (!allow_palette || !try_indexed(image, rgba, alpha_used, sort_palette, layout)) {
    fill_direct_layout(image, rgba, alpha_used, layout);
  }
  layout.write_resolution = image.resolutionX != 0 && image.resolutionY != 0;
  layout.resolution_x = image.resolutionX;
  layout.resolution_y = image.resolutionY;
  return layout;
}

}  // namespace squashling
