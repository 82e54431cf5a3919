#include "imagedata/zopfli_blocks.h"

#include <gtest/gtest.h>
#include <zopfli/deflate.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imagedata/zopfli_parts.h"
#include "support/corpus.h"
#include "support/png_decode.h"

extern "C" {
#include <zopfli/blocksplitter.h>
}

namespace squashling {
namespace {

using Bytes = std::vector<uint8_t>;

void append_noise(Bytes& out, size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(rng()));
}
void append_ramp(Bytes& out, size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(i % 61 + rng() % 4));
}
void append_text(Bytes& out, size_t size) {
  const std::string words = "the quick brown fox jumps over the lazy dog; ";
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(words[i % words.size()]));
}

// Stretches of very different statistics, so that Zopfli splits the data into many blocks and
// also tries its second splitting over the parsed symbols.
Bytes mixed(unsigned seed) {
  Bytes out;
  for (unsigned k = 0; k < 4; ++k) {
    append_ramp(out, 6000, seed + k);
    out.insert(out.end(), 3000, 0);
    append_noise(out, 2500, seed + k);
    append_text(out, 4000);
  }
  return out;
}

size_t split_blocks(const Bytes& data, size_t begin, size_t end) {
  const ZopfliOptions options = zopfli_options(1);
  size_t* points = nullptr;
  size_t count = 0;
  ZopfliBlockSplit(&options, data.data(), begin, end, 15, &points, &count);
  std::free(points);
  return count + 1;
}

// A bit stream: its bytes and the bits used in the last one (0: full).
struct Stream {
  Bytes bytes;
  unsigned end_bit = 0;
  bool operator==(const Stream&) const = default;
};

void PrintTo(const Stream& s, std::ostream* os) {
  *os << s.bytes.size() << " bytes, end bit " << s.end_bit;
}

// What ZopfliDeflatePart writes for [begin, end), onto a stream whose last byte `partial` has
// `bit` bits used (0: a fresh stream).
Stream reference(const Bytes& data, size_t begin, size_t end, bool final, int iterations,
                 uint8_t partial, unsigned bit) {
  const ZopfliOptions options = zopfli_options(iterations);
  unsigned char* out = nullptr;
  size_t size = 0;
  unsigned char bp = static_cast<unsigned char>(bit);
  if (bit != 0) {
    out = static_cast<unsigned char*>(std::malloc(1));
    out[0] = partial;
    size = 1;
  }
  ZopfliDeflatePart(&options, 2, final ? 1 : 0, data.data(), begin, end, &bp, &out, &size);
  Stream s{Bytes(out, out + size), bp};
  std::free(out);
  return s;
}

Stream ours(const Bytes& data, size_t begin, size_t end, bool final, int iterations, int threads,
            uint8_t partial, unsigned bit) {
  DeflateBitWriter writer;
  if (bit != 0) writer.start_at(partial, bit);
  zopfli_deflate_part(zopfli_options(iterations), data, begin, end, final, threads, writer);
  return {Bytes(writer.bytes().begin(), writer.bytes().end()), writer.end_bit()};
}

struct Case {
  const char* name;
  Bytes data;
  size_t begin;  // the bytes before it are the window
  bool final;
  unsigned start_bit;
};

// Every kind of block Zopfli can choose (stored, fixed with its own reparse, dynamic, the empty
// block), one or many split blocks, a window before the part, a start inside a partly used
// byte, and the final bit on or off: the same bits as ZopfliDeflatePart, on one thread or more.
TEST(ZopfliBlocks, SameBitsAsZopfliDeflatePart) {
  Bytes noise, zeros(40000, 0), text, ramp;
  append_noise(noise, 20000, 7);
  append_text(text, 300);
  append_ramp(ramp, 30000, 3);
  Bytes windowed;
  append_text(windowed, 20000);
  const Bytes mixed_part = mixed(11);
  windowed.insert(windowed.end(), mixed_part.begin(), mixed_part.end());

  const std::vector<Case> cases = {
      {"empty", {}, 0, true, 0},
      {"one byte", {42}, 0, true, 0},
      {"short text (fixed tree)", text, 0, true, 0},
      {"noise (stored)", noise, 0, true, 0},
      {"zeros (long matches)", zeros, 0, false, 0},
      {"ramp", ramp, 0, true, 3},
      {"mixed (many blocks)", mixed(1), 0, true, 0},
      {"mixed, not final, from bit 5", mixed(2), 0, false, 5},
      {"mixed after a window", windowed, 20000, true, 0},
  };
  ASSERT_GT(split_blocks(cases[6].data, 0, cases[6].data.size()), 2u) << "test data is broken";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t partial = 0x15;
    const Stream expected =
        reference(c.data, c.begin, c.data.size(), c.final, 3, partial, c.start_bit);
    for (int threads : {1, 2, 4}) {
      EXPECT_EQ(ours(c.data, c.begin, c.data.size(), c.final, 3, threads, partial, c.start_bit),
                expected)
          << threads << " threads";
    }
  }
}

// Real image bytes: the pixels of corpus pictures of every kind, as Zopfli would see them.
TEST(ZopfliBlocks, SameBitsAsZopfliDeflatePartOnCorpusPixels) {
  SQUASHLING_REQUIRE_CORPUS();
  auto files = test::corpusFiles({".png"});
  std::erase_if(files, [](const auto& f) {
    const auto size = std::filesystem::file_size(f);
    return size < 4000 || size > 60000;
  });
  ASSERT_FALSE(files.empty());
  const size_t step = std::max<size_t>(files.size() / 6, 1);
  for (size_t k = 0; k < files.size(); k += step) {
    SCOPED_TRACE(files[k].filename().string());
    const test::DecodedPng png = test::decodePngFile(files[k]);
    Bytes pixels;
    for (size_t i = 0; i < png.rgba.size() && pixels.size() < 400000; ++i) {
      if (!png.hasAlpha && i % 4 == 3) continue;
      pixels.push_back(static_cast<uint8_t>(png.rgba[i]));
    }
    EXPECT_EQ(ours(pixels, 0, pixels.size(), true, 2, 2, 0, 0),
              reference(pixels, 0, pixels.size(), true, 2, 0, 0));
  }
}

}  // namespace
}  // namespace squashling
