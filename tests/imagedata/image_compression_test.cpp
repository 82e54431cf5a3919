/*
 * Tests compress_image_data, which deflates PNG-filtered rows (each one a type byte plus
 * row_bytes) into a single zlib stream and reports how many bytes go in each IDAT chunk. zlib's
 * uncompress2 judges every stream. The streaming zlib strategies are compared byte for byte with a
 * row-by-row deflate cut into kStreamChunkBytes pieces. The whole-image back ends report one chunk
 * that holds the entire stream. Small images get a smaller window field in their zlib header
 * through known_raw_size and rewrite_zlib_window; the tests also cover failures, buffers of the
 * wrong size and the Zopfli iteration count.
 */
#include "imagedata/image_compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "imagedata/row_filters.h"

namespace squashling {
namespace {

using Bytes = std::vector<uint8_t>;

// A filtered image with structure worth compressing: gradients, noise and repeats, each row led
// by a type byte.
Bytes filtered_image(size_t row_bytes, size_t height, unsigned seed = 7) {
  // The fixed seed makes each image reproducible, so outputs from separate calls can be compared
  // for equality.
  std::mt19937 rng(seed);
  Bytes raw(row_bytes * height);
  for (size_t y = 0; y < height; ++y)
    for (size_t i = 0; i < row_bytes; ++i)
      raw[y * row_bytes + i] = static_cast<uint8_t>(i / 5 + y / 3 + rng() % 3);
  // With bpp 3 and every filter allowed, the result has (row_bytes + 1) * height bytes, one type
  // byte leading each row.
  return filter_image(raw, row_bytes, height, 3, kFilterBitsAll);
}

// zlib's inflate as the independent judge: the stream must be one complete zlib stream (header
// check, Deflate data, matching Adler-32) that gives back exactly `expected`.
::testing::AssertionResult InflatesTo(const Bytes& stream, const Bytes& expected) {
  // The one spare byte means an output longer than expected cannot match after the resize.
  Bytes out(expected.size() + 1);
  uLongf out_size = out.size();
  uLong in_size = stream.size();
  // uncompress2 rewrites in_size to the number of bytes it consumed, which exposes any bytes
  // trailing the stream's end.
  const int ret = uncompress2(out.data(), &out_size, stream.data(), &in_size);
  if (ret != Z_OK) return ::testing::AssertionFailure() << "inflate returned " << ret;
  if (in_size != stream.size())
    return ::testing::AssertionFailure() << (stream.size() - in_size) << " bytes after the end";
  out.resize(out_size);
  if (out != expected) return ::testing::AssertionFailure() << "inflated bytes differ";
  return ::testing::AssertionSuccess();
}

CompressionSettings streaming(int strategy) {
  CompressionSettings s;
  s.zlib_strategy = strategy;
  return s;
}

// kStrategyWholeImage selects the whole-image path; the cases below treat levels 0 and below as
// optimal deflate and level 1 as Zopfli.
CompressionSettings whole_image(int zopfli_level) {
  CompressionSettings s;
  s.zlib_strategy = kStrategyWholeImage;
  s.zopfli_level = zopfli_level;
  return s;
}

// A failed status is recorded without stopping the test, and whatever stream came back is still
// returned.
Bytes compress_ok(const Bytes& data, size_t row_bytes, size_t height,
                  const CompressionSettings& settings, size_t* chunk = nullptr) {
  CompressedImageData out;
  EXPECT_EQ(compress_image_data(data, row_bytes, height, settings, out), CompressionStatus::kOk);
  if (chunk != nullptr) *chunk = out.idat_chunk_bytes;
  return out.stream;
}

struct BackEndCase {
  const char* name;
  CompressionSettings settings;
  size_t expected_chunk;  // 0: the whole stream
};

// Memory level 1 together with all four tuning values, which reach zlib only because
// zlib_tuning_set is true.
CompressionSettings tuned_rle() {
  CompressionSettings s = streaming(kStrategyRle);
  s.zlib_mem_level = 1;
  s.zlib_tuning_set = true;
  s.zlib_good_length = 1032;
  s.zlib_max_lazy = 458;
  s.zlib_nice_length = 458;
  s.zlib_max_chain = 8596;
  return s;
}

TEST(ImageCompression, EveryBackEndGivesACompleteStreamOfTheRows) {
  const BackEndCase cases[] = {
      {"zlib filtered", streaming(kStrategyFiltered), kStreamChunkBytes},
      {"zlib run-length", streaming(kStrategyRle), kStreamChunkBytes},
      {"zlib run-length, memory level 1, tuned", tuned_rle(), kStreamChunkBytes},
      {"optimal deflate", whole_image(0), 0},
      {"optimal deflate, negative level", whole_image(-3), 0},
      {"Zopfli", whole_image(1), 0},
  };
  const size_t row_bytes = 300, height = 120;  // 36120 bytes: no small-image rewrite
  const Bytes data = filtered_image(row_bytes, height);
  for (const BackEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t chunk = 0;
    const Bytes stream = compress_ok(data, row_bytes, height, c.settings, &chunk);
    EXPECT_TRUE(InflatesTo(stream, data));
    // Streaming back ends cut at kStreamChunkBytes, while whole-image back ends report the
    // stream's own length as the chunk size.
    EXPECT_EQ(chunk, c.expected_chunk == 0 ? stream.size() : c.expected_chunk);
    // Data this regular must compress to less than half its filtered size.
    EXPECT_LT(stream.size(), data.size() / 2);
  }
}

TEST(ImageCompression, WholeImageStreamsStartWithMaximumCompressionHeader) {
  const Bytes data = filtered_image(300, 120);
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    const Bytes stream = compress_ok(data, 300, 120, whole_image(level));
    ASSERT_GE(stream.size(), 2u);
    // 0x78 is Deflate with a 32 KiB window; 0xDA carries the maximum-compression level bits, and
    // 0x78DA = 30938 = 31 * 998 passes the header check.
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0xDA);
  }
}

// libpng's IDAT writer as the reference for streaming mode: deflate each row with Z_NO_FLUSH
// into an 8192-byte buffer, write each full buffer as a chunk, Z_FINISH after the last row.
std::vector<Bytes> row_by_row_chunks(const Bytes& data, size_t row_bytes, size_t height,
                                     int window_bits, const CompressionSettings& s) {
  z_stream z{};
  // Level 9, using the same window, memory level and strategy as the settings under test, so the
  // output can match exactly.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, s.zlib_mem_level, s.zlib_strategy), Z_OK);
  std::vector<Bytes> chunks;
  Bytes buffer(kStreamChunkBytes);
  z.next_out = buffer.data();
  z.avail_out = static_cast<uInt>(buffer.size());
  // The loop runs height + 1 times; the extra pass feeds no input and only finishes the stream.
  for (size_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    // Filtered rows are row_bytes + 1 bytes apart because of each row's type byte.
    z.next_in = last ? nullptr : const_cast<Bytef*>(data.data() + y * (row_bytes + 1));
    z.avail_in = last ? 0 : static_cast<uInt>(row_bytes + 1);
    for (;;) {
      const int ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      // A full buffer becomes a chunk and is reset, and deflate runs again because more output may
      // still be pending.
      if (z.avail_out == 0) {
        chunks.push_back(buffer);
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        continue;
      }
      // At stream end the partly filled buffer becomes the last, shorter chunk.
      if (ret == Z_STREAM_END) {
        chunks.emplace_back(buffer.begin(), buffer.end() - z.avail_out);
        break;
      }
      // Once the row is consumed and the buffer still has room, go on to the next row; the
      // finishing pass leaves only at stream end.
      if (!last && z.avail_in == 0) break;
    }
  }
  deflateEnd(&z);
  return chunks;
}

// Cuts the stream into pieces of chunk bytes, with the rest in the last piece, to mirror how the
// reference collects its chunks.
std::vector<Bytes> split(const Bytes& stream, size_t chunk) {
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < stream.size(); at += chunk)
    chunks.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + chunk));
  return chunks;
}

TEST(ImageCompression, StreamingEqualsRowByRowFeedingIntoChunks) {
  const size_t row_bytes = 700, height = 150;  // about 105 KB: several chunks
  const Bytes data = filtered_image(row_bytes, height, 3);
  for (const CompressionSettings& s : {streaming(kStrategyFiltered), streaming(kStrategyRle)}) {
    for (int mem_level : {1, 8, 9}) {
      SCOPED_TRACE(testing::Message() << "strategy " << s.zlib_strategy << " mem " << mem_level);
      CompressionSettings settings = s;
      settings.zlib_mem_level = mem_level;
      size_t chunk = 0;
      const Bytes stream = compress_ok(data, row_bytes, height, settings, &chunk);
      // Window bits 15, because about 105 KB is too large for the small-image rewrite.
      const auto expected = row_by_row_chunks(data, row_bytes, height, 15, settings);
      // At least three chunks, so boundaries inside the stream are compared as well.
      ASSERT_GT(expected.size(), 2u);
      EXPECT_EQ(split(stream, chunk), expected);
    }
  }
}

TEST(ImageCompression, SmallImagesStreamWithReducedWindow) {
  // 999 row bytes, 1 row: s = 1000, so window bits drop while s + 262 <= 2^(bits - 1): to 11.
  // The header is then rewritten to the 1 KiB window field, 0x28, level bits kept.
  const Bytes data = filtered_image(999, 1);
  const Bytes stream = compress_ok(data, 999, 1, streaming(kStrategyFiltered));
  const auto expected = row_by_row_chunks(data, 999, 1, 11, streaming(kStrategyFiltered));
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(stream.size(), expected[0].size());
  // CINFO 3 stands for the 2 KiB window zlib uses at 11 bits; the rewrite lowers it to CINFO 2, a
  // 1 KiB window, which still covers 1000 bytes.
  EXPECT_EQ(expected[0][0], 0x38);  // what zlib wrote for 11 window bits
  EXPECT_EQ(stream[0], 0x28);
  EXPECT_EQ(stream[1] & 0xC0, 0xC0);
  // Only the two header bytes differ; the Deflate data and the Adler-32 match zlib's own output.
  EXPECT_TRUE(std::equal(stream.begin() + 2, stream.end(), expected[0].begin() + 2));
  EXPECT_TRUE(InflatesTo(stream, data));
}

TEST(ImageCompression, TooFarSettingNeverChangesTheStream) {
  const Bytes data = filtered_image(500, 80, 11);
  for (int strategy : {kStrategyFiltered, kStrategyRle}) {
    SCOPED_TRACE(strategy);
    CompressionSettings settings = streaming(strategy);
    const Bytes reference = compress_ok(data, 500, 80, settings);
    // Neither 0, -1 nor 32767 changes a single output byte for either strategy.
    for (int too_far : {0, 1, 256, 4096, 32767, -1}) {
      settings.zlib_too_far = too_far;
      EXPECT_EQ(compress_ok(data, 500, 80, settings), reference) << "too far " << too_far;
    }
  }
}

// The encoder sets zlib_tuning_set only when none of the four values is -1; with it unset the
// values must not reach zlib, whatever they hold. With it set they must.
TEST(ImageCompression, TuningValuesApplyOnlyWhenSet) {
  const Bytes data = filtered_image(500, 80, 5);
  const Bytes plain = compress_ok(data, 500, 80, streaming(kStrategyFiltered));

  CompressionSettings unset = streaming(kStrategyFiltered);
  unset.zlib_good_length = 4;
  unset.zlib_max_lazy = -1;
  unset.zlib_nice_length = 8;
  unset.zlib_max_chain = 1;
  // With zlib_tuning_set false, even max_lazy -1 and these odd values leave the output equal to
  // the untuned stream.
  EXPECT_EQ(compress_ok(data, 500, 80, unset), plain);

  CompressionSettings set = unset;
  set.zlib_max_lazy = 4;
  set.zlib_tuning_set = true;
  const Bytes tuned = compress_ok(data, 500, 80, set);
  // Once the flag is set and all four values are usable, the output must change and still inflate
  // correctly.
  EXPECT_NE(tuned, plain);
  EXPECT_TRUE(InflatesTo(tuned, data));
}

TEST(ImageCompression, FailureLeavesNothingBehind) {
  const Bytes data = filtered_image(100, 10);
  CompressionSettings bad_mem = streaming(kStrategyFiltered);
  // deflateInit2 accepts memory levels 1 to 9 only, and strategy 7 is none of zlib's strategies.
  bad_mem.zlib_mem_level = 10;
  CompressionSettings bad_strategy = streaming(kStrategyFiltered);
  bad_strategy.zlib_strategy = 7;
  for (const CompressionSettings& s : {bad_mem, bad_strategy}) {
    CompressedImageData out;
    // Stale contents check that a failure clears both the stream and the chunk size.
    out.stream = {1, 2, 3};
    out.idat_chunk_bytes = 3;
    EXPECT_EQ(compress_image_data(data, 100, 10, s, out), CompressionStatus::kBackEndFailed);
    EXPECT_TRUE(out.stream.empty());
    EXPECT_EQ(out.idat_chunk_bytes, 0u);
  }
}

TEST(ImageCompression, RejectsABufferThatIsNotTheImage) {
  const Bytes data = filtered_image(100, 10);
  CompressedImageData out;
  // The buffer must be exactly (row_bytes + 1) * height bytes: 1010 bytes fit 100 x 10 but not 100
  // x 11 (1111) or 99 x 10 (1000), so a larger buffer is refused too.
  EXPECT_THROW(compress_image_data(data, 100, 11, streaming(kStrategyRle), out),
               std::invalid_argument);
  EXPECT_THROW(compress_image_data(data, 99, 10, whole_image(0), out), std::invalid_argument);
  EXPECT_TRUE(out.stream.empty());
}

// --- The small-image header rewrite ---

TEST(ImageCompression, WindowRewriteTable) {
  struct Case {
    uint64_t raw_size;
    uint8_t cmf, flg;
  };
  // Worked by hand: the window halves while it still covers s, and FLG keeps its level bits with
  // a check value making CMF * 256 + FLG a multiple of 31.
  const Case cases[] = {
      {1000, 0x28, 0xCF},   // 1 KiB window
      {2, 0x08, 0xD7},      // 256-byte window, the smallest
      {16384, 0x68, 0xDE},  // 16 KiB window
      {16385, 0x78, 0xDA},  // too big to rewrite
      {512, 0x18, 0xD3},    // exactly half of 1 KiB: 512 bytes
  };
  // For s = 1000: 1024 >= 1000 but 512 < 1000, so the window is 1 KiB and CMF is 0x28; 0x28C0 =
  // 10432 leaves 16 mod 31, so FCHECK 15 gives FLG 0xCF.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw_size);
    // Input is the standard 32 KiB, maximum-level header that the rewrite starts from.
    Bytes header = {0x78, 0xDA};
    rewrite_zlib_window(header, c.raw_size);
    EXPECT_EQ(header, (Bytes{c.cmf, c.flg}));
    EXPECT_EQ((header[0] * 256 + header[1]) % 31, 0);
  }
}

TEST(ImageCompression, WindowRewriteLeavesOtherHeadersAlone) {
  Bytes stored_method = {0x77, 0x01};  // method 7
  // Only Deflate headers whose window field lies within 0..7 are touched; these two come back
  // unchanged.
  rewrite_zlib_window(stored_method, 100);
  EXPECT_EQ(stored_method, (Bytes{0x77, 0x01}));
  Bytes big_window = {0x88, 0x00};  // window field 8 is beyond Deflate's limit
  rewrite_zlib_window(big_window, 100);
  EXPECT_EQ(big_window, (Bytes{0x88, 0x00}));
}

TEST(ImageCompression, RawSizeIsUnknownFrom32768RowBytesOrRows) {
  struct Case {
    size_t row_bytes, height;
    bool known;
    uint64_t size;
  };
  const Case cases[] = {
      {1, 1, true, 2},           {32767, 1, true, 32768}, {32768, 1, false, 0},
      {10, 32767, true, 360437}, {1, 32768, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row_bytes << " x " << c.height);
    uint64_t size = 0;
    EXPECT_EQ(known_raw_size(c.row_bytes, c.height, size), c.known);
    if (c.known) {
      // size is checked only when known, since nothing is promised about it otherwise.
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST(ImageCompression, EveryBackEndGetsTheSmallImageRewrite) {
  struct Case {
    size_t row_bytes, height;
    uint8_t cmf;
  };
  const Case cases[] = {
      {1, 1, 0x08},      // a 1x1 palette image: s = 2
      {999, 1, 0x28},    // s = 1000
      {127, 128, 0x68},  // s = 16384
      {16384, 1, 0x78},  // s = 16385: left as written
  };
  // zlib marks run-length streams with level bits 0, the others say maximum compression.
  const std::pair<CompressionSettings, uint8_t> back_ends[] = {{whole_image(0), 0xC0},
                                                               {whole_image(1), 0xC0},
                                                               {streaming(kStrategyFiltered), 0xC0},
                                                               {streaming(kStrategyRle), 0x00}};
  for (const auto& [settings, level_bits] : back_ends) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "strategy " << settings.zlib_strategy << " zopfli " << settings.zopfli_level
                   << " s " << (c.row_bytes + 1) * c.height);
      const Bytes data = filtered_image(c.row_bytes, c.height);
      const Bytes stream = compress_ok(data, c.row_bytes, c.height, settings);
      ASSERT_GE(stream.size(), 2u);
      EXPECT_EQ(stream[0], c.cmf);
      // The rewrite keeps whatever level bits the back end wrote.
      EXPECT_EQ(stream[1] & 0xC0, level_bits);
      // Each rewritten header must still pass the CMF * 256 + FLG divisible-by-31 check.
      EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
      EXPECT_TRUE(InflatesTo(stream, data));
    }
  }
}

TEST(ImageCompression, ZopfliIterationsGrowWithTheSquareOfTheLevel) {
  // Level against iteration count: 1 gives 15, 2 gives 25, and 10 gives 825.
  const std::pair<int, int> table[] = {{1, 15},  {2, 25},  {3, 55},  {4, 105},
                                       {5, 175}, {8, 505}, {10, 825}};
  for (const auto& [level, iterations] : table) EXPECT_EQ(zopfli_iterations(level), iterations);
  EXPECT_EQ(zopfli_iterations(1000000), 0x7FFFFFFF);  // no overflow for absurd levels
}

}  // namespace
}  // namespace squashling
