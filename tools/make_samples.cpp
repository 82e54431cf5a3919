// Writes a handful of badly compressed pictures of our own making into a directory, for the
// demo and for trying the program: PNGs stored without compression or in a wasteful image type,
// and an uncompressed BMP.
//
//   squashling_make_samples DIRECTORY
#include <png.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct PngFile {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 8;
  int colourType = PNG_COLOR_TYPE_RGB;
  int compressionLevel = 0;  // zlib level: 0 stores the data as it is
  std::vector<uint8_t> rows;  // raw rows in file order, no filter bytes
};

[[noreturn]] void throwOnError(png_structp, png_const_charp message) {
  throw std::runtime_error(message);
}
void ignoreWarning(png_structp, png_const_charp) {}

// Owns the libpng write structures for one file.
class PngWriter {
 public:
  PngWriter() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, throwOnError, ignoreWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) throw std::runtime_error("libpng: out of memory");
  }
  ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  void write(const PngFile& file, FILE* out) {
    png_init_io(png_, out);
    png_set_IHDR(png_, info_, file.width, file.height, file.bitDepth, file.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png_, file.compressionLevel);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png_, info_);
    const size_t rowBytes = file.rows.size() / file.height;
    for (uint32_t y = 0; y < file.height; ++y) {
      png_write_row(png_, file.rows.data() + y * rowBytes);
    }
    png_write_end(png_, info_);
  }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

void writePng(const std::string& path, const PngFile& file) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path);
  try {
    PngWriter().write(file, out);
  } catch (...) {
    std::fclose(out);
    throw;
  }
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
}

using Rgb = std::array<uint8_t, 3>;
using Painter = std::function<Rgb(uint32_t x, uint32_t y)>;

// A smooth photo-like gradient, stored with zlib level 0 and no filters.
PngFile gradient() {
  PngFile file{320, 240, 8, PNG_COLOR_TYPE_RGB, 0, {}};
  for (uint32_t y = 0; y < file.height; ++y) {
    for (uint32_t x = 0; x < file.width; ++x) {
      const double wave = 0.5 + 0.5 * std::sin((x + 2.0 * y) / 40.0);
      file.rows.push_back(static_cast<uint8_t>(x * 255 / (file.width - 1)));
      file.rows.push_back(static_cast<uint8_t>(y * 255 / (file.height - 1)));
      file.rows.push_back(static_cast<uint8_t>(64 + 128 * wave));
    }
  }
  return file;
}

// Eight flat colours in stripes and blocks, stored as opaque RGBA: a palette fits easily.
PngFile fewColours() {
  static constexpr Rgb kColours[] = {{230, 57, 70},  {241, 250, 238}, {168, 218, 220},
                                     {69, 123, 157}, {29, 53, 87},    {255, 183, 3},
                                     {33, 158, 188}, {2, 48, 71}};
  PngFile file{256, 192, 8, PNG_COLOR_TYPE_RGB_ALPHA, 1, {}};
  for (uint32_t y = 0; y < file.height; ++y) {
    for (uint32_t x = 0; x < file.width; ++x) {
      const Rgb& c = kColours[((x / 32) + (y / 24) * 3) % 8];
      file.rows.insert(file.rows.end(), c.begin(), c.end());
      file.rows.push_back(255);
    }
  }
  return file;
}

// A 16-bit grey ramp whose low bytes matter: it must stay 16-bit.
PngFile grey16() {
  PngFile file{200, 150, 16, PNG_COLOR_TYPE_GRAY, 0, {}};
  for (uint32_t y = 0; y < file.height; ++y) {
    for (uint32_t x = 0; x < file.width; ++x) {
      const uint32_t value = (x * 65535 / (file.width - 1) + y * 97) & 0xFFFF;
      file.rows.push_back(static_cast<uint8_t>(value >> 8));
      file.rows.push_back(static_cast<uint8_t>(value));
    }
  }
  return file;
}

// Something like a screenshot: a window with a title bar, a sidebar and lines of "text".
Rgb screenshotPixel(uint32_t x, uint32_t y) {
  constexpr Rgb kDesktop{58, 110, 165}, kTitle{40, 40, 48}, kWindow{250, 250, 250},
      kSidebar{236, 238, 242}, kText{30, 30, 30}, kLink{0, 102, 204};
  if (x < 20 || x >= 620 || y < 20 || y >= 440) return kDesktop;
  if (y < 48) return (x > 580 && x < 600 && y > 28 && y < 40) ? Rgb{220, 80, 70} : kTitle;
  const bool inSidebar = x < 160;
  const uint32_t line = (y - 60) / 18;
  const uint32_t inLine = (y - 60) % 18;
  const uint32_t column = inSidebar ? x - 30 : x - 180;
  const bool glyph = y >= 60 && inLine >= 4 && inLine < 14 && (column / 7) % 9 != 8 &&
                     ((column * 31 + inLine * 7 + line * 13) % 5) < 3 &&
                     column < (inSidebar ? 110u : 380u + (line * 37) % 60);
  if (glyph) return (!inSidebar && line % 4 == 1) ? kLink : kText;
  return inSidebar ? kSidebar : kWindow;
}

PngFile screenshot() {
  PngFile file{640, 460, 8, PNG_COLOR_TYPE_RGB, 1, {}};
  for (uint32_t y = 0; y < file.height; ++y) {
    for (uint32_t x = 0; x < file.width; ++x) {
      const Rgb c = screenshotPixel(x, y);
      file.rows.insert(file.rows.end(), c.begin(), c.end());
    }
  }
  return file;
}

void appendLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An uncompressed, bottom-up 24-bit BMP with the 40-byte information header.
void writeBmp(const std::string& path, uint32_t width, uint32_t height, const Painter& paint) {
  constexpr uint32_t kHeaderBytes = 14 + 40;
  constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch
  const uint32_t rowBytes = (width * 3 + 3) & ~3u;
  std::vector<uint8_t> out{'B', 'M'};
  appendLe(out, kHeaderBytes + rowBytes * height, 4);
  appendLe(out, 0, 4);
  appendLe(out, kHeaderBytes, 4);
  appendLe(out, 40, 4);
  appendLe(out, width, 4);
  appendLe(out, height, 4);
  appendLe(out, 1, 2);   // colour planes
  appendLe(out, 24, 2);  // bits per pixel
  appendLe(out, 0, 4);   // no compression
  appendLe(out, rowBytes * height, 4);
  appendLe(out, kPixelsPerMetre, 4);
  appendLe(out, kPixelsPerMetre, 4);
  appendLe(out, 0, 4);
  appendLe(out, 0, 4);
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgb c = paint(x, height - 1 - row);
      out.insert(out.end(), {c[2], c[1], c[0]});
    }
    out.resize(out.size() + rowBytes - width * 3, 0);
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

// Soft rings around the centre.
Rgb ringPixel(uint32_t x, uint32_t y) {
  const double dx = x - 160.0, dy = y - 120.0;
  const double r = std::sqrt(dx * dx + dy * dy);
  return {static_cast<uint8_t>(128 + 127 * std::cos(r / 9.0)), static_cast<uint8_t>(r),
          static_cast<uint8_t>(255 - x * 255 / 320)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  try {
    writePng(dir + "gradient.png", gradient());
    writePng(dir + "few-colours.png", fewColours());
    writePng(dir + "grey16.png", grey16());
    writePng(dir + "screenshot.png", screenshot());
    writeBmp(dir + "picture.bmp", 320, 240, ringPixel);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
