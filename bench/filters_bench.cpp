// Row filter throughput on generated images of typical sizes, adaptive and single filters.
// Reports bytes/s of raw image data; compare with compression_bench's back-ends, which run on
// the same data after filtering.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imagedata/row_filters.h"

namespace squashling {
namespace {

struct ImageShape {
  const char* name;
  size_t width, height, bytes_per_pixel;
};

// Wallpaper RGB, portrait RGBA screenshot, 16-bit RGB photo, 8-bit palette wallpaper.
constexpr ImageShape kShapes[] = {
    {"rgb_1920x1080", 1920, 1080, 3},
    {"rgba_1080x1920", 1080, 1920, 4},
    {"rgb16_960x600", 960, 600, 6},
    {"palette_2048x1542", 2048, 1542, 1},
};

// Photo-like rows: smooth waves per channel plus a little noise.
std::vector<uint8_t> photo_rows(const ImageShape& s) {
  std::mt19937 rng(1);
  const size_t row_bytes = s.width * s.bytes_per_pixel;
  std::vector<uint8_t> raw(row_bytes * s.height);
  for (size_t y = 0; y < s.height; ++y)
    for (size_t i = 0; i < row_bytes; ++i) {
      const double x = static_cast<double>(i / s.bytes_per_pixel);
      const double wave = 60 * std::sin(x * 0.01 + static_cast<double>(i % s.bytes_per_pixel)) +
                          50 * std::cos(static_cast<double>(y) * 0.013);
      raw[y * row_bytes + i] = static_cast<uint8_t>(128 + wave + rng() % 9);
    }
  return raw;
}

void BM_FilterImage(benchmark::State& state) {
  const ImageShape& shape = kShapes[state.range(0)];
  const auto filter_set = static_cast<uint8_t>(state.range(1));
  const std::vector<uint8_t> raw = photo_rows(shape);
  const size_t row_bytes = shape.width * shape.bytes_per_pixel;
  for (auto _ : state) {
    auto filtered = filter_image(raw, row_bytes, shape.height, shape.bytes_per_pixel, filter_set);
    benchmark::DoNotOptimize(filtered.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
  state.SetLabel(shape.name);
}

void filter_args(benchmark::internal::Benchmark* b) {
  const int64_t sets[] = {kFilterBitsAll, kFilterBitSub | kFilterBitUp,
                          kFilterBitNone, kFilterBitSub,
                          kFilterBitUp,   kFilterBitAverage,
                          kFilterBitPaeth};
  for (int64_t shape = 0; shape < 4; ++shape)
    for (int64_t set : sets) b->Args({shape, set});
  b->ArgNames({"image", "set"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FilterImage)->Apply(filter_args);

}  // namespace
}  // namespace squashling

BENCHMARK_MAIN();
