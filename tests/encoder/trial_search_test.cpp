/*
 * Tests the trial search and encode_png: the searched result must decode to the same pixels and be
 * no larger than one plain write, repeated runs must give identical bytes, progress must rise but
 * stay under 100, and failures or effort of zero or below must take the short paths. Progress
 * reports go into one shared vector behind a mutex, and each test that passes recordProgress
 * clears it first.
 */
#include "encoder/trial_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "encoder/png_trial.h"
#include "support/image_builders.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

using test::fillImage;
using test::Rgba;

// A picture whose best encoding is not obvious: smooth areas, noise and a few flat colours.
void fillMixed(PlanarImage& image, int32_t width, int32_t height, bool alpha) {
  // Fixed seed, so each call with the same size builds the same picture.
  uint32_t noise = 12345;
  fillImage(image, width, height, alpha, [&](int32_t x, int32_t y) -> Rgba {
    noise = noise * 1103515245u + 12345u;
    if (y < height / 3) return {float(x % 256), float(y * 3 % 256), 90, 255};
    // Middle band: noisy red and, with alpha, columns that alternate between fully transparent and
    // opaque.
    if (y < 2 * height / 3) return {float((noise >> 16) % 256), float(x % 7 * 30), 10, alpha ? float(x % 2 * 255) : 255.0f};
    return {x < width / 2 ? 20.0f : 200.0f, 40, 60, 255};
  });
}

std::vector<float> reports;
std::mutex reportsMutex;
// Takes the lock because the callback may be called from several threads.
void recordProgress(float percent) {
  std::lock_guard<std::mutex> lock(reportsMutex);
  reports.push_back(percent);
}

// The baseline the search must not exceed: one write_png_trial into memory with default params.
std::vector<uint8_t> singleWrite(PlanarImage& image) {
  std::vector<uint8_t> png;
  PngWriteParams params;
  params.to_memory = true;
  params.output = &png;
  EXPECT_EQ(write_png_trial("", image, false, params), kEncodeOk);
  return png;
}

TEST(TrialSearch, ResultIsLosslessAndNoLargerThanTheSingleWrite) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    PlanarImage image;
    fillMixed(image, 61, 45, alpha);
    const auto single = singleWrite(image);
    // Passing PngWriteParams{} with no callback returns the winning file's bytes.
    const auto best = run_trial_search(image, false, 1, PngWriteParams{}, nullptr);
    ASSERT_FALSE(best.empty());
    EXPECT_LE(best.size(), single.size());
    EXPECT_EQ(test::comparePixels(test::decodePng(best), image, true), "");
  }
}

// Thread timing must never change the file: many runs, one result.
TEST(TrialSearch, RepeatedRunsGiveIdenticalBytes) {
  PlanarImage image;
  fillMixed(image, 97, 64, true);
  const auto first = run_trial_search(image, false, 2, PngWriteParams{}, nullptr);
  for (int run = 0; run < 8; ++run) {
    EXPECT_EQ(run_trial_search(image, false, 2, PngWriteParams{}, nullptr), first) << "run " << run;
  }
}

// Reports never go backwards, never reach 100, and the search ends at 20/21 or 35/37 of the way.
TEST(TrialSearch, ProgressRisesAndStopsShortOfTheEnd) {
  PlanarImage image;
  fillMixed(image, 40, 40, false);
  reports.clear();
  run_trial_search(image, false, 1, PngWriteParams{}, recordProgress);
  // Stage 1 gives 18 reports, and at least three more follow.
  ASSERT_GE(reports.size(), 18u + 3u);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]) << i;
  // The 18th report is 18 of 37 steps: 1800 / 37 ≈ 48.65.
  EXPECT_FLOAT_EQ(reports[17], 1800.0f / 37.0f);  // stage 1 ends at 18 of 37 steps
  const float last = reports.back();
  // 2000 / 21 ≈ 95.24 and 3500 / 37 ≈ 94.59, both under 100.
  EXPECT_TRUE(last == 2000.0f / 21.0f || last == 3500.0f / 37.0f) << last;
  EXPECT_LT(last, 100.0f);
}

TEST(TrialSearch, EveryTrialFailingGivesNothing) {
  PlanarImage empty;
  // An empty image makes every trial fail, and the search then returns no bytes.
  EXPECT_TRUE(run_trial_search(empty, false, 2, PngWriteParams{}, nullptr).empty());
}

TEST(EncodePng, EffortZeroOrLessWritesOnceWithoutProgress) {
  test::TempDir dir;
  PlanarImage image;
  fillMixed(image, 30, 20, false);
  const auto single = singleWrite(image);
  for (int32_t effort : {0, -3}) {
    reports.clear();
    const std::string path = (dir / "out.png").string();
    ASSERT_EQ(encode_png(path, image, false, effort, PngWriteParams{}, recordProgress), kEncodeOk);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(test::readFileBytes(path), single);
  }
}

// Its parent directory does not exist, so the file cannot be created; an empty report list shows
// no search ran.
TEST(EncodePng, UncreatableFileFailsBeforeAnyWork) {
  PlanarImage image;
  fillMixed(image, 10, 10, false);
  reports.clear();
  EXPECT_EQ(encode_png("/nonexistent-dir/out.png", image, false, 2, PngWriteParams{}, recordProgress),
            kEncodeFileError);
  EXPECT_TRUE(reports.empty());
}

TEST(EncodePng, FailedSearchReportsFailure) {
  test::TempDir dir;
  PlanarImage empty;
  EXPECT_NE(encode_png((dir / "out.png").string(), empty, false, 1, PngWriteParams{}, nullptr), kEncodeOk);
}

}  // namespace
}  // namespace squashling
