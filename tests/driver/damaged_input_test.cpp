// A damaged PNG that only the tolerant reading accepts: its result may be written under another
// name, but it never replaces the file it was read from when rows were lost.
#include <gtest/gtest.h>

#include <zlib.h>

#include "child_process.h"
#include "sample_files.h"
#include "support/png_chunks.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

using Bytes = std::vector<uint8_t>;
using test::hasTempFile;
using test::run;
using test::RunResult;

void appendChunk(Bytes& out, const std::string& type, const Bytes& data) {
  const auto length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(length >> shift));
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(4 + data.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(crc >> shift));
}

// The picture with its image data split over three IDAT chunks, the middle one's CRC broken: a
// strict reader refuses it, a tolerant one loses every row after the first third.
Bytes withDamagedMiddleChunk(const Bytes& png) {
  const auto chunks = test::parseChunks(png);
  const Bytes stream = test::idatStream(chunks);
  Bytes out(png.begin(), png.begin() + test::kPngSignatureBytes);
  for (const auto& chunk : chunks) {
    if (chunk.type != "IDAT") {
      appendChunk(out, chunk.type, chunk.data);
      continue;
    }
    const size_t third = stream.size() / 3;
    appendChunk(out, "IDAT", Bytes(stream.begin(), stream.begin() + third));
    appendChunk(out, "IDAT", Bytes(stream.begin() + third, stream.begin() + 2 * third));
    out[out.size() - 1] ^= 0xFF;
    appendChunk(out, "IDAT", Bytes(stream.begin() + 2 * third, stream.end()));
  }
  return out;
}

TEST(DamagedInput, PartlyReadPngNeverReplacesItself) {
  const test::TempDir dir;
  const Bytes original = withDamagedMiddleChunk(test::withTextChunk(
      test::buildPng(test::colourfulPicture(64, 64, 3, false)), 16384));
  dir.write("damaged.png", original);
  const RunResult result = run(dir.path(), {"-c", "0", "damaged.png"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(test::readFileBytes(dir / "damaged.png"), original);
  EXPECT_FALSE(hasTempFile(dir.path()));
}

TEST(DamagedInput, PartlyReadPngIsStillWrittenUnderAnotherName) {
  const test::TempDir dir;
  dir.write("damaged.png", withDamagedMiddleChunk(test::buildPng(test::colourfulPicture(64, 64, 3, false))));
  const RunResult result = run(dir.path(), {"-c", "0", "damaged.png", "rescued.png"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NO_THROW(test::decodePngFile(dir / "rescued.png"));
}

// A missing end chunk costs no pixels: the complete picture may replace its damaged file.
TEST(DamagedInput, FileMissingOnlyItsEndIsRepaired) {
  const test::TempDir dir;
  const Bytes complete = test::withTextChunk(test::buildPng(test::colourfulPicture(64, 64, 3, false)), 16384);
  dir.write("cut.png", test::withoutIend(complete));
  const RunResult result = run(dir.path(), {"-c", "0", "cut.png"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(test::comparePixels(test::decodePng(complete), test::decodePngFile(dir / "cut.png")), "");
}

}  // namespace
}  // namespace squashling
