// "-256" speed and quality, measured together: every benchmark reports the time and the PSNR of
// the quantized picture against the original (alpha-weighted colour plus alpha, 8-bit), and the
// same pictures go through pngquant at 256 colours in the same run for comparison.
//
//   quantize_bench --benchmark_filter=Photo      corpus photos, ours and pngquant
//   quantize_bench --benchmark_filter=12MP       a 4000x3000 picture resampled from a photo
//
// The corpus is found as the tests find it (SQUASHLING_CORPUS or ../shared/corpus). pngquant
// runs as `pngquant 256 --speed 1`; its benchmarks are skipped when it is not installed.
#if !defined(SQUASHLING_HAVE_TEST_SUPPORT)
// Built without the tests: no PNG decoder or corpus lookup to measure with.
#include <cstdio>
int main() {
  std::puts("quantize_bench needs the test support library: configure with the tests on");
  return 0;
}
#else
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "common/colour_count.h"
#include "quantize/palette_quantizer.h"
#include "support/corpus.h"
#include "support/png_builder.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kLargeWidth = 4000;
constexpr int32_t kLargeHeight = 3000;
constexpr const char* kLargeSource = "photo-eveningglow-1600x1000.png";

const test::TempDir& scratch() {
  static const test::TempDir dir;
  return dir;
}

// RGBA samples of a picture, 0-255 floats; alpha 255 when the picture has none.
std::vector<float> rgbaOf(const PlanarImage& image) {
  std::vector<float> rgba(image.pixelCount() * 4);
  for (size_t i = 0; i < image.pixelCount(); ++i) {
    rgba[4 * i] = image.planeR[i];
    rgba[4 * i + 1] = image.planeG[i];
    rgba[4 * i + 2] = image.planeB[i];
    rgba[4 * i + 3] = image.hasAlpha() ? image.planeA[i] : 255.0f;
  }
  return rgba;
}

float eightBit(float v) { return std::clamp(std::nearbyint(v), 0.0f, 255.0f); }

// PSNR in dB over colour weighted by alpha (so hidden colours do not count) and alpha.
double psnr(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); i += 4) {
    const double alphaA = eightBit(a[i + 3]);
    const double alphaB = eightBit(b[i + 3]);
    for (size_t c = 0; c < 3; ++c) {
      const double d = (eightBit(a[i + c]) * alphaA - eightBit(b[i + c]) * alphaB) / 255.0;
      sum += d * d;
    }
    sum += (alphaA - alphaB) * (alphaA - alphaB);
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

void copyImage(const PlanarImage& from, PlanarImage& to) {
  to.reset();
  to.allocate(from.width, from.height, from.hasAlpha());
  to.planeR = from.planeR;
  to.planeG = from.planeG;
  to.planeB = from.planeB;
  to.planeA = from.planeA;
  to.sourceBitDepth = from.sourceBitDepth;
}

// Bilinear resampling of a photo to width x height, rounded to 8-bit values as a camera's
// picture would be: a large picture with a photo's many colours.
void resample(const PlanarImage& from, int32_t width, int32_t height, PlanarImage& to) {
  to.allocate(width, height, false);
  to.sourceBitDepth = 8;
  const std::vector<float>* planesFrom[3] = {&from.planeR, &from.planeG, &from.planeB};
  std::vector<float>* planesTo[3] = {&to.planeR, &to.planeG, &to.planeB};
  for (int32_t y = 0; y < height; ++y) {
    const double fy = (y + 0.5) * from.height / height - 0.5;
    const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(fy)), 0, from.height - 1);
    const int32_t y1 = std::min(y0 + 1, from.height - 1);
    const double wy = std::clamp(fy - y0, 0.0, 1.0);
    for (int32_t x = 0; x < width; ++x) {
      const double fx = (x + 0.5) * from.width / width - 0.5;
      const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(fx)), 0, from.width - 1);
      const int32_t x1 = std::min(x0 + 1, from.width - 1);
      const double wx = std::clamp(fx - x0, 0.0, 1.0);
      for (int c = 0; c < 3; ++c) {
        const auto& p = *planesFrom[c];
        const auto at = [&](int32_t xx, int32_t yy) {
          return p[static_cast<size_t>(yy) * from.width + xx];
        };
        const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
        const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
        (*planesTo[c])[static_cast<size_t>(y) * width + x] =
            static_cast<float>(std::nearbyint(top * (1 - wy) + bottom * wy));
      }
    }
  }
}

// An 8-bit RGB or RGBA PNG of the picture, for pngquant.
fs::path writePng(const PlanarImage& image, const std::string& name) {
  test::PngRecipe recipe;
  recipe.width = static_cast<uint32_t>(image.width);
  recipe.height = static_cast<uint32_t>(image.height);
  recipe.colourType = image.hasAlpha() ? 6 : 2;
  const std::vector<float> rgba = rgbaOf(image);
  for (size_t i = 0; i < rgba.size(); ++i) {
    if (i % 4 == 3 && !image.hasAlpha()) continue;
    recipe.samples.push_back(static_cast<uint16_t>(eightBit(rgba[i])));
  }
  return scratch().write(name, test::buildPng(recipe));
}

struct Picture {
  PlanarImage image;
  std::vector<float> rgba;  // of the original, for the PSNR
  fs::path png;             // an 8-bit PNG of it for pngquant
};

const Picture& largePicture() {
  static Picture picture;
  if (picture.png.empty()) {
    PlanarImage source;
    test::toPlanarImage(test::decodePngFile(test::corpusDir() / "photos" / kLargeSource), source);
    resample(source, kLargeWidth, kLargeHeight, picture.image);
    picture.rgba = rgbaOf(picture.image);
    picture.png = writePng(picture.image, "large.png");
  }
  return picture;
}

const Picture& photo(const fs::path& path) {
  static std::map<fs::path, Picture> cache;
  auto [it, added] = cache.try_emplace(path);
  if (added) {
    test::toPlanarImage(test::decodePngFile(path), it->second.image);
    it->second.rgba = rgbaOf(it->second.image);
    it->second.png = path;
  }
  return it->second;
}

// FNV-1a over the result's samples, so that a change that must not alter the output (a speed-up)
// can be checked against the previous build: equal checksums, equal pictures.
double checksum(const PlanarImage& image) {
  uint32_t hash = 2166136261u;
  for (const std::vector<float>* plane :
       {&image.planeR, &image.planeG, &image.planeB, &image.planeA}) {
    for (const float v : *plane) {
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      for (int byte = 0; byte < 4; ++byte)
        hash = (hash ^ ((bits >> (8 * byte)) & 0xFF)) * 16777619u;
    }
  }
  return hash;
}

void reportQuality(benchmark::State& state, const Picture& original, const PlanarImage& result) {
  state.counters["psnr_dB"] = psnr(original.rgba, rgbaOf(result));
  state.counters["checksum"] = checksum(result);
  state.counters["colours"] =
      static_cast<double>(countDistinctColours(result, result.hasAlpha(), 100000));
  state.counters["Mpixels"] = static_cast<double>(result.pixelCount()) / 1e6;
}

// Resident memory in MB from /proc/self/status: "VmRSS" now, "VmHWM" the peak since the last
// reset. Linux only; 0 elsewhere.
double residentMegabytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0.0;
}

// Writing 5 to clear_refs resets the peak resident size to the current one.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void runOurs(benchmark::State& state, const Picture& picture) {
  PlanarImage work;
  double before = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    copyImage(picture.image, work);
    before = residentMegabytes("VmRSS");
    resetPeakMemory();
    state.ResumeTiming();
    quantizeImage(work, kDefaultDitherScale);
  }
  // What the quantizer needed beyond the picture and the bench's own data.
  state.counters["extra_MB"] = residentMegabytes("VmHWM") - before;
  reportQuality(state, picture, work);
}

// User plus system time of the finished child processes (pngquant), in seconds.
double childCpuSeconds() {
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  };
  return seconds(children.ru_utime) + seconds(children.ru_stime);
}

bool havePngquant() {
  static const bool found = std::system("pngquant --version > /dev/null 2>&1") == 0;
  return found;
}

// GNU time, to read pngquant's own peak resident size (a forked shell would report ours).
bool haveGnuTime() {
  static const bool found = std::system("/usr/bin/time -f %M true > /dev/null 2>&1") == 0;
  return found;
}

void runPngquant(benchmark::State& state, const Picture& picture) {
  if (!havePngquant()) {
    state.SkipWithError("pngquant is not installed");
    return;
  }
  const fs::path out = scratch() / "pngquant-out.png";
  const fs::path peak = scratch() / "pngquant-peak.txt";
  const std::string timer = haveGnuTime() ? "/usr/bin/time -f %M -o '" + peak.string() + "' " : "";
  const std::string command = timer + "pngquant 256 --speed 1 --force --output '" + out.string() +
                              "' '" + picture.png.string() + "'";
  const double cpuBefore = childCpuSeconds();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pngquant failed");
      return;
    }
  }
  state.counters["child_cpu_s"] = childCpuSeconds() - cpuBefore;
  if (!timer.empty()) {
    std::ifstream peakFile(peak);
    double kilobytes = 0.0;
    peakFile >> kilobytes;
    state.counters["child_peak_MB"] = kilobytes / 1024.0;
  }
  PlanarImage result;
  test::toPlanarImage(test::decodePngFile(out), result);
  reportQuality(state, picture, result);
}

void registerAll() {
  for (const fs::path& path : test::corpusFiles({".png"})) {
    if (path.parent_path().filename() != "photos") continue;
    const std::string name = path.stem().string();
    benchmark::RegisterBenchmark(("Photo/ours/" + name).c_str(),
                                 [path](benchmark::State& s) { runOurs(s, photo(path)); })
        ->Iterations(1)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Photo/pngquant/" + name).c_str(),
                                 [path](benchmark::State& s) { runPngquant(s, photo(path)); })
        ->Iterations(1)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (test::corpusDir().empty()) return;
  benchmark::RegisterBenchmark("12MP/ours", [](benchmark::State& s) { runOurs(s, largePicture()); })
      ->Iterations(1)
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("12MP/pngquant",
                               [](benchmark::State& s) { runPngquant(s, largePicture()); })
      ->Iterations(1)
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace squashling

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  squashling::registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
#endif  // SQUASHLING_HAVE_TEST_SUPPORT
