// What one write costs, stage by stage, on the largest corpus images and on generated pictures:
//   Decode       reading the PNG into the planar image
//   Layout       the format decision
//   Deflate      one libdeflate level-12 pass over the already filtered rows
//   SingleWrite  decode plus encode_png at effort 0 (layout, filters, deflate, container)
// SingleWrite should cost little more than Decode + Deflate. Sizes are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "encoder/encode_png.h"
#include "encoder/png_layout.h"
#include "encoder/png_trial.h"
#include "image/png_reader.h"
#include "imagedata/image_compression.h"
#include "imagedata/row_filters.h"
#include "support/corpus.h"
#include "support/image_builders.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

// The largest corpus PNGs by file size: where the time goes.
std::vector<std::filesystem::path> largestCorpusImages(size_t count) {
  auto files = test::corpusFiles({".png"});
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::filesystem::file_size(a) > std::filesystem::file_size(b);
  });
  if (files.size() > count) files.resize(count);
  return files;
}

const std::vector<std::filesystem::path>& images() {
  static const auto files = largestCorpusImages(4);
  return files;
}

bool skipWithoutImage(benchmark::State& state) {
  if (static_cast<size_t>(state.range(0)) < images().size()) return false;
  state.SkipWithError("no corpus image");
  return true;
}

void BM_Decode(benchmark::State& state) {
  if (skipWithoutImage(state)) return;
  const auto& file = images()[static_cast<size_t>(state.range(0))];
  state.SetLabel(file.filename().string());
  for (auto _ : state) {
    PlanarImage image;
    benchmark::DoNotOptimize(readPng(file.string(), image, PngReadMode::kStrict));
  }
}

void BM_Layout(benchmark::State& state) {
  if (skipWithoutImage(state)) return;
  const auto& file = images()[static_cast<size_t>(state.range(0))];
  state.SetLabel(file.filename().string());
  PlanarImage image;
  readPng(file.string(), image, PngReadMode::kStrict);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decide_png_layout(image, image.sourceBitDepth == 16, true, true));
  }
}

void BM_Deflate(benchmark::State& state) {
  if (skipWithoutImage(state)) return;
  const auto& file = images()[static_cast<size_t>(state.range(0))];
  state.SetLabel(file.filename().string());
  PlanarImage image;
  readPng(file.string(), image, PngReadMode::kStrict);
  const PngLayout layout = decide_png_layout(image, image.sourceBitDepth == 16, true, true);
  const auto filtered = filter_image(layout.row_buffer, layout.row_bytes, static_cast<size_t>(layout.height),
                                     layout.bytes_per_pixel, kFilterBitsAll);
  CompressionSettings settings;
  settings.zlib_strategy = kStrategyWholeImage;
  CompressedImageData out;
  for (auto _ : state) {
    out = {};
    compress_image_data(filtered, layout.row_bytes, static_cast<size_t>(layout.height), settings, out);
  }
  state.counters["bytes"] = static_cast<double>(out.stream.size());
}

void BM_SingleWrite(benchmark::State& state) {
  if (skipWithoutImage(state)) return;
  const auto& file = images()[static_cast<size_t>(state.range(0))];
  state.SetLabel(file.filename().string());
  test::TempDir dir;
  const std::string out = (dir / "out.png").string();
  for (auto _ : state) {
    PlanarImage image;
    readPng(file.string(), image, PngReadMode::kStrict);
    encode_png(out, image, image.sourceBitDepth == 16, 0, PngWriteParams{}, nullptr);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
  state.counters["input"] = static_cast<double>(std::filesystem::file_size(file));
}

BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleWrite)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The format decision on generated pictures: many colours (gives up at the 257th), a palette
// picture with long runs, and two-level alpha (fill, key entry, sort).
void BM_LayoutGenerated(benchmark::State& state) {
  PlanarImage image;
  const int kind = static_cast<int>(state.range(0));
  test::fillImage(image, 1920, 1080, kind == 2, [kind](int32_t x, int32_t y) -> test::Rgba {
    if (kind == 0) return {float((x * 7 + y) % 256), float((x ^ y) % 256), float(y % 256), 255};
    const float v = float((x / 64 + y / 32) % 200);
    return {v, v / 2, 255 - v, kind == 2 && (x + y) % 5 == 0 ? 0.0f : 255.0f};
  });
  for (auto _ : state) benchmark::DoNotOptimize(decide_png_layout(image, false, true, true));
  state.SetLabel(kind == 0 ? "many colours" : (kind == 1 ? "palette" : "two-level alpha"));
}
BENCHMARK(BM_LayoutGenerated)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace squashling

BENCHMARK_MAIN();
