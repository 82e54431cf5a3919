// Files that claim far more pixels than they hold, or whose compressed data inflate far beyond
// their header's size. Each must end within a bounded time and memory: a header beyond the
// pixel budget with the load-failure line (file untouched, exit status 2), an overlong image
// stream by stopping at the image's size. The runs get an address-space limit, so an attempt
// to allocate the claimed size fails inside the program instead of waking the OOM killer
// (AddressSanitizer reserves terabytes of address space, so sanitizer builds run without it and
// only time and peak memory are watched).
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <iostream>

#include "faults/fault_support.h"
#include "image/planar_image.h"
#include "platform/byte_order.h"

namespace squashling {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::ChildSetup;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr rlim_t kAddressSpaceLimit = rlim_t{2} << 30;
constexpr auto kTimeLimit = 60s;  // a refusal takes milliseconds; this only catches a runaway

constexpr uint8_t kGrey = 0;
constexpr uint8_t kTruecolour = 2;
constexpr uint8_t kTruecolourAlpha = 6;
constexpr size_t kZeroBlockBytes = size_t{1} << 20;

void appendChunk(Bytes& png, const char* type, const Bytes& data) {
  appendBe32(png, static_cast<uint32_t>(data.size()));
  const size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const uLong crc = crc32(0, png.data() + typeAt, static_cast<uInt>(4 + data.size()));
  appendBe32(png, static_cast<uint32_t>(crc));
}

// A zlib stream of `bytes` zero bytes, made block by block so no buffer of that size exists.
Bytes zlibOfZeros(uint64_t bytes) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
  const Bytes zeros(kZeroBlockBytes, 0);
  Bytes out;
  Bytes buffer(kZeroBlockBytes);
  int flush = Z_NO_FLUSH;
  do {
    const uint64_t block = std::min<uint64_t>(bytes, zeros.size());
    bytes -= block;
    flush = bytes == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(block);
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// A PNG of the given header whose one IDAT chunk inflates to `streamBytes` zero bytes (every
// row filter 0, every sample 0); the bytes claimed by the header need not match.
Bytes pngWithZeros(uint32_t width, uint32_t height, uint8_t colourType, uint8_t bitDepth,
                   uint64_t streamBytes) {
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes ihdr;
  appendBe32(ihdr, width);
  appendBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {bitDepth, colourType, 0, 0, 0});
  appendChunk(png, "IHDR", ihdr);
  appendChunk(png, "IDAT", zlibOfZeros(streamBytes));
  appendChunk(png, "IEND", {});
  return png;
}

// A 24-bit BMP header claiming width x height pixels, cut off at `fileBytes` bytes.
Bytes bmpHeaderOnly(int32_t width, int32_t height, size_t fileBytes) {
  Bytes bmp = {'B', 'M'};
  appendLe32(bmp, static_cast<uint32_t>(fileBytes));
  appendLe32(bmp, 0);
  appendLe32(bmp, 54);  // pixels start right after both headers
  appendLe32(bmp, 40);
  appendLe32(bmp, static_cast<uint32_t>(width));
  appendLe32(bmp, static_cast<uint32_t>(height));
  appendLe16(bmp, 1);
  appendLe16(bmp, 24);
  appendLe32(bmp, 0);  // no compression
  for (int i = 0; i < 5; ++i) appendLe32(bmp, 0);
  bmp.resize(fileBytes, 0);
  return bmp;
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::chrono::milliseconds time{0};
  long peakKib = 0;
};

// Runs the program on the one file `name` in a fresh directory under the time limit (and the
// address-space limit where it can be used). The file's bytes afterwards go to `after`.
Outcome runOn(const std::string& name, const Bytes& bytes, Bytes& after) {
  const TempDir dir;
  dir.write(name, bytes);
  ChildSetup setup;
  if (!kAddressSanitizer) setup.addressSpaceLimit = kAddressSpaceLimit;
  Child child(dir.path(), {name, "-c", "1"}, setup);
  Outcome outcome;
  EXPECT_TRUE(child.waitFor(kTimeLimit)) << name << " ran past the time limit";
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status)) << name << ": status " << status;  // no signal, no OOM kill
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = child.output();
  outcome.time = child.runTime();
  outcome.peakKib = child.peakMemoryKib();
  EXPECT_EQ(child.errorOutput(), "") << name;
  after = test::readFileBytes(dir / name);
  std::cout << "[ bomb     ] " << name << " (" << bytes.size()
            << " bytes): " << outcome.time.count() << " ms, peak " << outcome.peakKib / 1024
            << " MiB, exit " << outcome.exitCode << "\n";
  return outcome;
}

struct HugeClaim {
  const char* name;
  Bytes (*make)();
};

// Headers beyond the pixel budget (budget = physical memory / 64 bytes, so below 2^32 pixels on
// any machine with less than 256 GiB) with next to no data behind them.
const HugeClaim kHugeClaims[] = {
    {"grey-100000x100000.png", [] { return pngWithZeros(100000, 100000, kGrey, 8, 100001); }},
    {"rgba16-100000x100000.png",
     [] { return pngWithZeros(100000, 100000, kTruecolourAlpha, 16, 800001); }},
    {"grey-1000000x1000000.png", [] { return pngWithZeros(1000000, 1000000, kGrey, 8, 1000001); }},
    {"rgb-100000x100000.bmp", [] { return bmpHeaderOnly(100000, 100000, 100); }},
    {"top-down-100000x100000.bmp", [] { return bmpHeaderOnly(100000, -100000, 100); }},
    // The wrong extension sends each file through the other reader first, then the tolerant
    // PNG reading: every attempt must refuse it.
    {"bmp-claim-named.png", [] { return bmpHeaderOnly(100000, 100000, 100); }},
    {"png-claim-named.bmp", [] { return pngWithZeros(100000, 100000, kTruecolour, 8, 300001); }},
};

// The program ends the claim's file with the load-failure line and leaves it as it was.
void expectLoadFailure(const HugeClaim& claim) {
  SCOPED_TRACE(claim.name);
  const Bytes bytes = claim.make();
  Bytes after;
  const Outcome outcome = runOn(claim.name, bytes, after);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.out, std::string("Failed to load image file: ") + claim.name + "\n");
  EXPECT_TRUE(after == bytes) << "the file was changed";
}

TEST(DecompressionBomb, HugeClaimsFailToLoadQuickly) {
  for (const HugeClaim& claim : kHugeClaims) expectLoadFailure(claim);
}

// Claims inside the pixel budget (256 megapixels) with no row behind them. The tolerant reading
// and the BMP reader complete missing rows with black, so without a limit such a file of 100
// bytes costs about 24 bytes per claimed pixel and minutes of search (measured: 8000 x 8000 from
// 69 bytes, 1.5 GB and 10 s at -c 1). Under the address-space limit the float planes alone
// (3 GB) cannot be had, and the file must fail to load cleanly, not kill the program.
TEST(DecompressionBomb, ClaimsWithinTheBudgetFailCleanlyUnderAMemoryLimit) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "needs the address-space limit, which ASan cannot run under";
  const HugeClaim claims[] = {
      {"grey-16000x16000.png", [] { return pngWithZeros(16000, 16000, kGrey, 8, 100); }},
      {"rgb-16000x16000.bmp", [] { return bmpHeaderOnly(16000, 16000, 100); }},
  };
  for (const HugeClaim& claim : claims) expectLoadFailure(claim);
}

// A 16 x 16 grey picture whose image stream goes on to 100 MB of zeros (about 100 KB packed).
// libpng reads the 16 rows, notes the surplus and stops: the picture is an ordinary 16 x 16 one,
// which the program re-encodes (far smaller) without inflating the rest.
TEST(DecompressionBomb, OverlongImageStreamStopsAtTheImageSize) {
  constexpr uint32_t kSide = 16;
  constexpr uint64_t kStreamBytes = uint64_t{100} << 20;
  const Bytes bytes = pngWithZeros(kSide, kSide, kGrey, 8, kStreamBytes);
  Bytes after;
  const Outcome outcome = runOn("overlong.png", bytes, after);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_LT(after.size(), bytes.size());
  test::PngRecipe black;
  black.width = kSide;
  black.height = kSide;
  black.colourType = kGrey;
  black.samples.assign(kSide * kSide, 0);
  EXPECT_EQ(test::comparePixels(test::decodePng(test::buildPng(black)), test::decodePng(after)),
            "");
}

// The largest grey picture libpng's default limits let through in one piece, valid and highly
// compressible (under 1 MB): 30000 x 30000 pixels, 900 MB of samples. Beyond the pixel budget of
// any machine below 56 GiB it fails to load at once; where the budget allows it, the address-space
// limit makes the allocation fail. Either way the line is the load failure.
TEST(DecompressionBomb, LargestValidPictureIsRefusedCleanly) {
  constexpr uint32_t kSide = 30000;
  constexpr uint64_t kPixels = uint64_t{kSide} * kSide;
  if (kAddressSanitizer && kPixels <= maxImagePixels()) {
    GTEST_SKIP() << "this machine's budget admits the picture, and a sanitizer build runs without "
                    "an address-space limit";
  }
  const Bytes bytes = pngWithZeros(kSide, kSide, kGrey, 8, kPixels + kSide);
  Bytes after;
  const Outcome outcome = runOn("grey-30000x30000.png", bytes, after);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.out, "Failed to load image file: grey-30000x30000.png\n");
  EXPECT_TRUE(after == bytes) << "the file was changed";
}

}  // namespace
}  // namespace squashling
