// Each compression back-end on generated, adaptively filtered image data: time together with
// the stream size ("bytes_out") and the ratio to the filtered input ("ratio").
//
// The default image is a 1920x1080 RGB wallpaper (6.2 MB filtered), the size of the largest
// corpus images; libdeflate on it is the reference cost of one whole-image write. Zopfli runs on
// a smaller image with one iteration, once serial and once on two threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imagedata/image_compression.h"
#include "imagedata/row_filters.h"

namespace squashling {
namespace {

constexpr size_t kBytesPerPixel = 3;

struct FilteredImage {
  size_t row_bytes;
  size_t height;
  std::vector<uint8_t> data;
};

// Photo-like RGB rows (smooth waves plus noise), filtered with all five filters.
FilteredImage filtered_photo(size_t width, size_t height) {
  std::mt19937 rng(1);
  const size_t row_bytes = width * kBytesPerPixel;
  std::vector<uint8_t> raw(row_bytes * height);
  for (size_t y = 0; y < height; ++y)
    for (size_t i = 0; i < row_bytes; ++i) {
      const double x = static_cast<double>(i / kBytesPerPixel);
      const double wave = 60 * std::sin(x * 0.01 + static_cast<double>(i % kBytesPerPixel)) +
                          50 * std::cos(static_cast<double>(y) * 0.013);
      raw[y * row_bytes + i] = static_cast<uint8_t>(128 + wave + rng() % 9);
    }
  return {row_bytes, height, filter_image(raw, row_bytes, height, kBytesPerPixel, kFilterBitsAll)};
}

const FilteredImage& wallpaper() {
  static const FilteredImage image = filtered_photo(1920, 1080);
  return image;
}

void report_size(benchmark::State& state, size_t in, size_t out) {
  state.counters["bytes_out"] = static_cast<double>(out);
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in));
}

void run_back_end(benchmark::State& state, const CompressionSettings& settings) {
  const FilteredImage& image = wallpaper();
  CompressedImageData out;
  for (auto _ : state) {
    if (compress_image_data(image.data, image.row_bytes, image.height, settings, out) !=
        CompressionStatus::kOk)
      state.SkipWithError("compression failed");
  }
  report_size(state, image.data.size(), out.stream.size());
}

void BM_ZlibFiltered(benchmark::State& state) {
  CompressionSettings s;
  s.zlib_strategy = kStrategyFiltered;
  s.zlib_mem_level = static_cast<int>(state.range(0));
  run_back_end(state, s);
}

void BM_ZlibRle(benchmark::State& state) {
  CompressionSettings s;
  s.zlib_strategy = kStrategyRle;
  s.zlib_mem_level = static_cast<int>(state.range(0));
  run_back_end(state, s);
}

void BM_OptimalDeflate(benchmark::State& state) {
  CompressionSettings s;
  s.zlib_strategy = kStrategyWholeImage;
  s.zopfli_level = 0;
  run_back_end(state, s);
}

// Zopfli with one iteration over 2.3 MB (three master blocks), on 1 and 2 threads: the
// speed-up of the parallel master blocks.
void BM_ZopfliThreads(benchmark::State& state) {
  static const FilteredImage image = filtered_photo(1024, 750);
  const int threads = static_cast<int>(state.range(0));
  size_t size = 0;
  for (auto _ : state) size = zopfli_zlib_compress(image.data, 1, threads).size();
  report_size(state, image.data.size(), size);
}

BENCHMARK(BM_ZlibFiltered)->Arg(8)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibRle)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptimalDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZopfliThreads)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace squashling

BENCHMARK_MAIN();
