#include <gtest/gtest.h>
#include <omp.h>
#include <zopfli/deflate.h>
#include <zopfli/zlib_container.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "imagedata/deflate_bits.h"
#include "imagedata/image_compression.h"
#include "imagedata/zopfli_parts.h"

namespace squashling {
namespace {

using Bytes = std::vector<uint8_t>;

// Mildly compressible bytes: short repeating patterns with noise, like filtered image rows.
Bytes patterned(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % 97 + rng() % 8);
  return out;
}

Bytes noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

struct ZopfliOut {
  unsigned char* data = nullptr;
  size_t size = 0;
  unsigned char bit = 0;
  ~ZopfliOut() { std::free(data); }
  Bytes bytes() const { return Bytes(data, data + size); }
};

Bytes reference_zlib(const Bytes& data, int iterations) {
  const ZopfliOptions options = zopfli_options(iterations);
  ZopfliOut out;
  ZopfliZlibCompress(&options, data.data(), data.size(), &out.data, &out.size);
  return out.bytes();
}

// What Zopfli writes for the parts compressed in turn on one bit stream. Stores in
// `part0_bits` the bit position at which the second part starts.
Bytes reference_parts(const Bytes& data, size_t part_bytes, const ZopfliOptions& options,
                      unsigned* part0_bits = nullptr) {
  ZopfliOut out;
  for (size_t begin = 0; begin == 0 || begin < data.size(); begin += part_bytes) {
    const size_t end = std::min(data.size(), begin + part_bytes);
    ZopfliDeflatePart(&options, 2, end == data.size(), data.data(), begin, end, &out.bit, &out.data,
                      &out.size);
    if (begin == 0 && part0_bits != nullptr) *part0_bits = out.bit;
  }
  return out.bytes();
}

bool has_stored_block(const Bytes& data, size_t begin, size_t end, const ZopfliOptions& options) {
  ZopfliOut part;
  ZopfliDeflatePart(&options, 2, 0, data.data(), begin, end, &part.bit, &part.data, &part.size);
  std::vector<uint64_t> stored;
  const uint64_t bits = part.bit == 0 ? part.size * 8 : (part.size - 1) * 8 + part.bit;
  const size_t window = std::min<size_t>(begin, 32768);
  EXPECT_TRUE(
      find_stored_blocks(part.bytes(), bits, {data.data() + begin - window, window}, stored));
  return !stored.empty();
}

// The joiner must re-pad stored blocks for every bit offset a part can start at. A compressible
// first part of varying content ends at varying bit positions; the incompressible second part
// makes Zopfli write stored blocks.
TEST(ZopfliDeflate, JoinedPartsEqualOneStreamAtEveryBitOffset) {
  constexpr size_t kPart = 3000;
  const ZopfliOptions options = zopfli_options(1);
  std::set<unsigned> offsets;
  for (unsigned seed = 1; seed < 60 && offsets.size() < 8; ++seed) {
    Bytes data = patterned(kPart, seed);
    const Bytes random = noise(kPart, seed);
    data.insert(data.end(), random.begin(), random.end());
    const Bytes tail = patterned(1200, seed + 100);
    data.insert(data.end(), tail.begin(), tail.end());
    ASSERT_TRUE(has_stored_block(data, kPart, 2 * kPart, options)) << "test data is broken";

    unsigned offset = 0;
    const Bytes expected = reference_parts(data, kPart, options, &offset);
    offsets.insert(offset);
    Bytes joined;
    append_zopfli_deflate(data, kPart, options, 3, joined);
    EXPECT_EQ(joined, expected) << "second part starting at bit " << offset;
  }
  EXPECT_EQ(offsets.size(), 8u) << "test data is broken: not every bit offset was reached";
}

TEST(ZopfliDeflate, SameBytesAsZopfliForTinyInputs) {
  for (size_t size : {0, 1, 2, 100, 5000}) {
    SCOPED_TRACE(size);
    const Bytes data = patterned(size, 3);
    EXPECT_EQ(zopfli_zlib_compress(data, 15, 2), reference_zlib(data, 15));
  }
}

// 2.5 MB: three master blocks of Zopfli's own size, the last one partial. One iteration keeps
// this to a few seconds.
TEST(ZopfliDeflate, SameBytesAsZopfliOverSeveralMasterBlocks) {
  const Bytes data = patterned(2500000, 9);
  EXPECT_EQ(zopfli_zlib_compress(data, 1, 2), reference_zlib(data, 1));
}

// The trial search calls in from its own worker threads with two active levels allowed; each
// call must still give the serial bytes, whether or not the nested region gets extra threads.
TEST(ZopfliDeflate, CorrectWhenCalledInsideAParallelRegion) {
  constexpr size_t kPart = 2000;
  const ZopfliOptions options = zopfli_options(2);
  std::vector<Bytes> inputs, outputs(4);
  for (unsigned seed = 0; seed < 4; ++seed) inputs.push_back(patterned(9000 + 777 * seed, seed));

  const int saved_levels = omp_get_max_active_levels();
  for (int levels : {1, 2}) {
    omp_set_max_active_levels(levels);
#pragma omp parallel for num_threads(2) schedule(static)
    for (int k = 0; k < 4; ++k) {
      Bytes out;
      append_zopfli_deflate(inputs[k], kPart, options, 2, out);
      outputs[k] = std::move(out);
    }
    for (size_t k = 0; k < inputs.size(); ++k)
      EXPECT_EQ(outputs[k], reference_parts(inputs[k], kPart, options))
          << "input " << k << ", " << levels << " active levels";
  }
  omp_set_max_active_levels(saved_levels);
}

}  // namespace
}  // namespace squashling
