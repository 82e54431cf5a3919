/*
 * Decodes PNG bytes through libpng into interleaved RGBA floats on a 0-255 scale, compares them
 * with a planar image or with another decode, and copies them into a planar image. decodePng reads
 * from memory through a callback and turns libpng errors into exceptions. It asks libpng to expand
 * palettes, low bit depths and tRNS, widen grey to RGB, add an opaque filler and deinterlace, so
 * every result has four samples per pixel. The comparers stop at the first differing sample and
 * treat a missing alpha channel as opaque.
 */
#include "support/png_decode.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace squashling::test {
namespace {

constexpr float kOpaque8 = 255.0f;
// A 16-bit opaque sample 65535 maps to 65535 / 256 = 255.99609375, not 255, so both values count
// as opaque.
constexpr float kOpaque16 = 65535.0f / 256.0f;

bool isOpaque(float alpha) { return alpha == kOpaque8 || alpha == kOpaque16; }

// When either side has no alpha channel its alpha is only a filler, so the two agree only if both
// are opaque; with alpha on both sides the values must be equal.
bool sameAlpha(float a, bool aHasAlpha, float b, bool bHasAlpha) {
  if (aHasAlpha && bHasAlpha) return a == b;
  return isOpaque(a) && isOpaque(b);
}

struct MemoryReader {
  std::span<const uint8_t> data;
  size_t offset = 0;
};

// A request past the end goes through png_error, which reaches throwOnError and becomes a
// std::runtime_error.
void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->data.size() - reader->offset < length) png_error(png, "read past end");
  std::memcpy(out, reader->data.data() + reader->offset, length);
  reader->offset += length;
}
// libpng's error callback must not return; this one leaves by throwing, which decodePng catches so
// it can free the read structures.
[[noreturn]] void throwOnError(png_structp, png_const_charp message) {
  throw std::runtime_error(std::string("libpng: ") + message);
}
void ignoreWarning(png_structp, png_const_charp) {}

}  // namespace

DecodedPng decodePng(std::span<const uint8_t> data) {
  MemoryReader reader{data, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throwOnError, ignoreWarning);
  png_infop info = png_create_info_struct(png);
  DecodedPng out;
  try {
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colourType = png_get_color_type(png, info);
    out.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Taken from the stored header before any transform, so a tRNS chunk on a grey, RGB or palette
    // image also counts as alpha.
    out.hasAlpha = (out.colourType & PNG_COLOR_MASK_ALPHA) != 0 ||
                   png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Together these give four samples per pixel for every colour type: palette and sub-8-bit grey
    // expand to 8 bits with tRNS turned into alpha, grey becomes RGB, and an opaque filler at the
    // full sample value is appended where no alpha exists.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    const bool sixteen = out.bitDepth == 16;
    png_set_filler(png, sixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    // Without this, png_read_image on an interlaced file would return the separate passes rather
    // than final rows.
    png_set_interlace_handling(png);
    // Must follow the transforms so png_get_rowbytes reports the expanded row width.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> pixels(rowBytes * out.height);
    std::vector<png_bytep> rows(out.height);
    for (size_t y = 0; y < out.height; ++y) rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    // A 16-bit big-endian sample 0x1234 (4660) becomes 4660 / 256 = 18.203125; an 8-bit sample
    // keeps its value.
    const size_t samples = static_cast<size_t>(out.width) * out.height * 4;
    out.rgba.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      out.rgba[i] = sixteen ? static_cast<float>((pixels[2 * i] << 8) | pixels[2 * i + 1]) / 256.0f
                            : static_cast<float>(pixels[i]);
    }
  } catch (...) {
    // Frees the libpng structures on any failure before passing the exception on.
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

DecodedPng decodePngFile(const std::filesystem::path& path) { return decodePng(readFileBytes(path)); }

std::string comparePixels(const DecodedPng& decoded, const PlanarImage& image, bool hiddenColourFree) {
  std::ostringstream why;
  if (decoded.width != static_cast<uint32_t>(image.width) ||
      decoded.height != static_cast<uint32_t>(image.height)) {
    why << "size " << decoded.width << "x" << decoded.height << " vs " << image.width << "x"
        << image.height;
    return why.str();
  }
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    const float expected[4] = {image.planeR[i], image.planeG[i], image.planeB[i],
                               image.hasAlpha() ? image.planeA[i] : kOpaque8};
    // With hiddenColourFree, a pixel fully transparent on both sides skips its three colour
    // channels, but its alpha is still compared.
    const bool hidden = hiddenColourFree && expected[3] == 0.0f && decoded.rgba[4 * i + 3] == 0.0f;
    for (int c = hidden ? 3 : 0; c < 4; ++c) {
      const bool same = c < 3 ? decoded.rgba[4 * i + c] == expected[c]
                              : sameAlpha(decoded.rgba[4 * i + c], decoded.hasAlpha, expected[c],
                                          image.hasAlpha());
      if (!same) {
        // The position is x,y from the plane index: index 130 in a 64-wide image is pixel 2,2.
        why << "pixel " << i % image.width << "," << i / image.width << " channel " << c
            << ": decoded " << decoded.rgba[4 * i + c] << ", expected " << expected[c];
        return why.str();
      }
    }
  }
  return {};
}

std::string comparePixels(const DecodedPng& a, const DecodedPng& b, bool hiddenColourFree) {
  std::ostringstream why;
  if (a.width != b.width || a.height != b.height) {
    why << "size " << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
    return why.str();
  }
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    // This is the alpha sample of the pixel holding sample i: i = 6 gives 6 - 2 + 3 = 7.
    const size_t alpha = i - i % 4 + 3;
    // All four samples are skipped, alpha included, because both alphas are already equal at zero.
    if (hiddenColourFree && a.rgba[alpha] == 0.0f && b.rgba[alpha] == 0.0f) continue;
    const bool same = i % 4 < 3 ? a.rgba[i] == b.rgba[i]
                                : sameAlpha(a.rgba[i], a.hasAlpha, b.rgba[i], b.hasAlpha);
    if (!same) {
      why << "pixel " << (i / 4) % a.width << "," << (i / 4) / a.width << " channel " << i % 4
          << ": " << a.rgba[i] << " vs " << b.rgba[i];
      return why.str();
    }
  }
  return {};
}

void toPlanarImage(const DecodedPng& decoded, PlanarImage& image) {
  image.allocate(static_cast<int32_t>(decoded.width), static_cast<int32_t>(decoded.height),
                 decoded.hasAlpha);
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    image.planeR[i] = decoded.rgba[4 * i];
    image.planeG[i] = decoded.rgba[4 * i + 1];
    image.planeB[i] = decoded.rgba[4 * i + 2];
    if (image.hasAlpha()) image.planeA[i] = decoded.rgba[4 * i + 3];
  }
  // Bit depths 1, 2 and 4 were expanded to 8 bits on decoding, so anything other than 16 is
  // recorded as 8.
  image.sourceBitDepth = decoded.bitDepth == 16 ? 16 : 8;
}

}  // namespace squashling::test
