#include "encoder/trial_search.h"

#include <array>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>

#include "encoder/png_layout.h"
#include "encoder/png_trial.h"
#include "imagedata/row_filters.h"
#include "platform/parallel.h"

namespace squashling {
namespace {

constexpr int kFilterChoices = 6;  // None, Sub, Up, Average, Paeth, adaptive
constexpr int kStage1Methods = 3;  // whole-image, zlib filtered, zlib run-length
constexpr int kStage1Trials = kFilterChoices * kStage1Methods;
constexpr int kStage1Threads = 6;
constexpr int kTooFarThreads = 7;
constexpr int kMemLevelThreads = 9;
constexpr int kWholeImageThreads = 2;

// The too-far values of stage 3a, each about sqrt(2) times the previous one.
constexpr std::array<int32_t, 7> kTooFarValues = {4096, 5783, 8192, 11585, 16384, 23170, 32767};
constexpr int32_t kMinMemLevel = 1;
constexpr int32_t kMaxMemLevel = 9;
// zlib tuning of stage 3c: good length, lazy, nice length, chain.
constexpr int32_t kTunedGoodLength = 1032;
constexpr int32_t kTunedMaxLazy = 458;
constexpr int32_t kTunedNiceLength = 458;
constexpr int32_t kTunedMaxChain = 8596;

// Progress is counted in steps: 18 for stage 1, then a total T of 37 when the zlib stages will
// run and 21 when they will not.
constexpr float kStepsWithZlibStages = 37.0f;
constexpr float kStepsWithoutZlibStages = 21.0f;
constexpr float kPercent = 100.0f;

// A failed trial ranks as infinitely large and never becomes the best.
constexpr int64_t kFailedSize = std::numeric_limits<int64_t>::max();

// The settings the best trial so far was written with.
struct BestRecord {
  int64_t size = kFailedSize;
  std::vector<uint8_t> bytes;
  int32_t filter_choice = kFilterChoiceAdaptive;
  int32_t compression_method = kMethodWholeImage;
  int32_t too_far = 0;
  int32_t mem_level = 0;
  bool palette = true;
  bool sorted = true;
  int stage = -1;  // which stage recorded it, and its trial index there
  int index = 0;
};

// One distinct layout; equal layouts from different palette flags share an id.
struct LayoutVariant {
  PngLayout layout;
  int id = 0;
};

// Filtered rows of one layout and filter set, computed once by whichever trial needs them first.
struct FilteredRows {
  std::once_flag once;
  std::vector<uint8_t> rows;
  bool failed = false;
};

// Everything that can change a trial's bytes. zlib_too_far never can; zlib's memory level and
// tuning only matter to the zlib methods, Zopfli's level only to whole-image compression.
struct TrialKey {
  int layout_id = 0;
  uint8_t filter_set = 0;
  int strategy = 0;
  int mem_level = 0;
  std::array<int32_t, 4> tuning{};
  int zopfli_level = 0;
  auto operator<=>(const TrialKey&) const = default;
};

struct PreparedTrial {
  PngWriteParams params;
  std::shared_ptr<const LayoutVariant> layout;
  std::shared_ptr<FilteredRows> filtered;
  TrialKey key;
};

struct Outcome {
  int64_t size = kFailedSize;
  std::vector<uint8_t> bytes;
};

bool same_layout(const PngLayout& a, const PngLayout& b) {
  const auto palette_equal = [&] {
    if (a.palette.size() != b.palette.size()) return false;
    for (size_t i = 0; i < a.palette.size(); ++i) {
      const PaletteEntry &x = a.palette[i], &y = b.palette[i];
      if (x.red != y.red || x.green != y.green || x.blue != y.blue) return false;
    }
    return true;
  };
  return a.colour_type == b.colour_type && a.bit_depth == b.bit_depth &&
         a.transparency == b.transparency && a.write_resolution == b.write_resolution &&
         a.row_buffer == b.row_buffer && palette_equal();
}

TrialKey key_for(const PngWriteParams& p, int layout_id, uint8_t filter_set) {
  const CompressionSettings s = compression_settings_for(p);
  TrialKey key;
  key.layout_id = layout_id;
  key.filter_set = filter_set;
  key.strategy = s.zlib_strategy;
  if (s.zlib_strategy == kStrategyWholeImage) {
    key.zopfli_level = s.zopfli_level < 1 ? 0 : s.zopfli_level;
  } else {
    key.mem_level = s.zlib_mem_level;
    if (s.zlib_tuning_set) {
      key.tuning = {s.zlib_good_length, s.zlib_max_lazy, s.zlib_nice_length, s.zlib_max_chain};
    }
  }
  return key;
}

// Writes one prepared trial into memory; any failure, an allocation failure included, gives a
// failed outcome instead of leaving the worker thread.
Outcome run_prepared(const PreparedTrial& trial) noexcept {
  Outcome outcome;
  try {
    FilteredRows& filtered = *trial.filtered;
    const PngLayout& layout = trial.layout->layout;
    std::call_once(filtered.once, [&] {
      try {
        filtered.rows = filter_image(layout.row_buffer, layout.row_bytes, static_cast<size_t>(layout.height),
                                     layout.bytes_per_pixel, trial.key.filter_set);
      } catch (...) {
        filtered.failed = true;
      }
    });
    if (filtered.failed) return outcome;
    if (encode_png_bytes(layout, filtered.rows, trial.params, outcome.bytes) == TrialStatus::kOk) {
      outcome.size = static_cast<int64_t>(outcome.bytes.size());
    }
  } catch (...) {
    outcome = Outcome{};
  }
  return outcome;
}

class TrialSearch {
 public:
  TrialSearch(PlanarImage& image, bool sixteen_bit, int32_t effort, const PngWriteParams& params,
              ProgressCallback progress)
      : image_(image), sixteen_bit_(sixteen_bit), effort_(effort), base_(params), progress_(progress) {
    base_.to_memory = true;
    base_.output = nullptr;
    best_.too_far = params.zlib_too_far;
    best_.mem_level = params.zlib_mem_level;
    best_.sorted = params.sort_palette;
  }

  std::vector<uint8_t> run() {
    if (base_.allow_palette) prepare_fill();
    run_stage_1();
    total_steps_ = best_.compression_method == kMethodWholeImage ? kStepsWithoutZlibStages
                                                                 : kStepsWithZlibStages;
    report_steps(18.0f);
    run_palette_trial();
    report_steps(19.0f);
    run_two_filter_trial();
    report(1920.0001f / total_steps_);
    run_palette_order_trial();
    if (best_.compression_method != kMethodWholeImage) {
      run_zlib_stages();
    } else {
      report_steps(20.0f);
    }
    run_whole_image_stage();
    return std::move(best_.bytes);
  }

 private:
  // --- shared layouts and filtered rows -------------------------------------------------------

  // Recolours fully transparent pixels before trials that may use a palette run in parallel, so
  // no trial ever writes to the shared image. Layouts made before a change are stale.
  void prepare_fill() {
    if (apply_transparent_fill(image_)) {
      layouts_.clear();
      filtered_.clear();
      known_sizes_.clear();
    }
  }

  std::shared_ptr<const LayoutVariant> layout_for(bool allow_palette, bool sort_palette) {
    if (allow_palette) prepare_fill();
    const auto flags = std::make_pair(allow_palette, sort_palette);
    if (auto it = layouts_.find(flags); it != layouts_.end()) return it->second;
    auto variant = std::make_shared<LayoutVariant>();
    variant->layout = decide_png_layout(image_, sixteen_bit_, allow_palette, sort_palette);
    variant->id = next_layout_id_++;
    for (const auto& [other_flags, other] : layouts_) {
      if (same_layout(other->layout, variant->layout)) {
        variant = other;  // an equal layout already exists: share its id and filtered rows
        break;
      }
    }
    layouts_[flags] = variant;
    return variant;
  }

  PreparedTrial prepare(const PngWriteParams& params) {
    PreparedTrial trial;
    trial.params = params;
    trial.layout = layout_for(params.allow_palette, params.sort_palette);
    const uint8_t filter_set = filter_set_for_choice(params.filter_choice);
    auto& filtered = filtered_[{trial.layout->id, filter_set}];
    if (!filtered) filtered = std::make_shared<FilteredRows>();
    trial.filtered = filtered;
    trial.key = key_for(params, trial.layout->id, filter_set);
    return trial;
  }

  // Keeps only the filtered rows the best trial used; later trials mostly vary other settings.
  void drop_filtered_rows_except_best() {
    const PreparedTrial best = prepare(best_params());
    std::erase_if(filtered_, [&](const auto& entry) { return entry.second != best.filtered; });
  }

  // --- recording results ----------------------------------------------------------------------

  // Under the lock: a strictly smaller trial becomes the best; between equal sizes within one
  // stage the lower index wins, as if the stage's trials had finished in index order.
  bool is_better(int64_t size, int stage, int index) const {
    if (size == kFailedSize) return false;
    if (size != best_.size) return size < best_.size;
    return stage == best_.stage && index < best_.index;
  }

  template <typename UpdateSettings>
  void record(Outcome& outcome, int index, UpdateSettings update_settings) {
    if (!is_better(outcome.size, stage_, index)) return;
    best_.size = outcome.size;
    best_.bytes = std::move(outcome.bytes);
    best_.stage = stage_;
    best_.index = index;
    update_settings(best_);
  }

  void report_steps(float steps) const { report(steps * kPercent / total_steps_); }
  void report(float percent) const {
    if (progress_ != nullptr) progress_(percent);
  }

  // --- running trials -------------------------------------------------------------------------

  // One trial on the calling thread.
  template <typename UpdateSettings>
  void run_single(const PngWriteParams& params, UpdateSettings update_settings) {
    ++stage_;
    const PreparedTrial trial = prepare(params);
    if (known_sizes_.contains(trial.key)) return;  // same bytes as an earlier trial: cannot win
    Outcome outcome = run_prepared(trial);
    known_sizes_[trial.key] = outcome.size;
    runLocked([&] { record(outcome, 0, update_settings); });
  }

  // A parallel stage: `trials` run on `threads` threads in contiguous blocks. `update_settings`
  // (best, index) copies a winning trial's settings into the best record; `on_finished(k)`
  // reports progress after the k-th trial to finish. Returns every trial's size.
  template <typename UpdateSettings, typename OnFinished>
  std::vector<int64_t> run_parallel(const std::vector<PngWriteParams>& trials, int threads,
                                    UpdateSettings update_settings, OnFinished on_finished) {
    ++stage_;
    std::vector<PreparedTrial> prepared;
    std::map<TrialKey, int> first_with_key;
    std::vector<int> representative(trials.size());
    for (size_t i = 0; i < trials.size(); ++i) {
      prepared.push_back(prepare(trials[i]));
      representative[i] = first_with_key.emplace(prepared[i].key, static_cast<int>(i)).first->second;
    }
    // Only the first trial with each key is written, and none whose bytes an earlier stage made.
    std::vector<bool> writes(trials.size());
    for (size_t i = 0; i < trials.size(); ++i) {
      writes[i] = representative[i] == static_cast<int>(i) && !known_sizes_.contains(prepared[i].key);
    }
    std::vector<int64_t> sizes(trials.size(), kFailedSize);
    int finished = 0;
    parallelFor(static_cast<int>(trials.size()), threads, [&](int i) {
      const bool runs = writes[i];
      Outcome outcome;
      if (runs) outcome = run_prepared(prepared[i]);
      runLocked([&] {
        sizes[i] = outcome.size;
        if (runs) record(outcome, i, [&](BestRecord& best) { update_settings(best, i); });
        on_finished(++finished);
      });
    });
    for (size_t i = 0; i < trials.size(); ++i) {
      const TrialKey& key = prepared[i].key;
      if (auto it = known_sizes_.find(key); it != known_sizes_.end()) {
        sizes[i] = it->second;
      } else {
        sizes[i] = sizes[representative[i]];
      }
      known_sizes_.emplace(key, sizes[i]);
    }
    return sizes;
  }

  PngWriteParams best_params() const {
    PngWriteParams p = base_;
    p.filter_choice = best_.filter_choice;
    p.compression_method = best_.compression_method;
    p.allow_palette = best_.palette;
    p.sort_palette = best_.sorted;
    return p;
  }

  // --- the stages -----------------------------------------------------------------------------

  void run_stage_1() {
    std::vector<PngWriteParams> trials(kStage1Trials, base_);
    for (int i = 0; i < kStage1Trials; ++i) {
      trials[i].filter_choice = i % kFilterChoices;
      trials[i].compression_method = i / kFilterChoices;
    }
    stage_1_sizes_ = run_parallel(
        trials, kStage1Threads,
        [&](BestRecord& best, int i) {
          best.filter_choice = trials[i].filter_choice;
          best.compression_method = trials[i].compression_method;
        },
        [&](int k) {
          // Two steps for each of the first five trials, half a step for the rest: 18 in all.
          const float steps = k <= 5 ? 2.0f * k : 12.0f + 0.5f * static_cast<float>(k - 6);
          report(steps * kPercent / kStepsWithZlibStages);
        });
    drop_filtered_rows_except_best();
  }

  // Trial A: the best settings without a palette.
  void run_palette_trial() {
    PngWriteParams p = best_params();
    p.allow_palette = false;
    p.sort_palette = base_.sort_palette;
    run_single(p, [](BestRecord& best) { best.palette = false; });
  }

  // Trial B: the best single filter together with the runner-up among Sub, Up, Average, Paeth.
  void run_two_filter_trial() {
    const int32_t best_filter = best_.filter_choice;
    if (best_filter < 1 || best_filter > 4) return;
    int32_t second = kFilterChoiceAdaptive;
    int64_t second_size = kFailedSize;
    for (int32_t g = 1; g <= 4; ++g) {
      const int64_t size = stage_1_sizes_[g + kFilterChoices * best_.compression_method];
      if (g != best_filter && size < second_size) {
        second = g;
        second_size = size;
      }
    }
    PngWriteParams p = best_params();
    p.sort_palette = base_.sort_palette;
    const int32_t mask = filter_set_for_choice(best_filter) | filter_set_for_choice(second);
    p.filter_choice = mask;
    run_single(p, [mask](BestRecord& best) { best.filter_choice = mask; });
  }

  // Trial C: the other palette order.
  void run_palette_order_trial() {
    PngWriteParams p = best_params();
    p.sort_palette = !base_.sort_palette;
    const bool sorted = p.sort_palette;
    run_single(p, [sorted](BestRecord& best) { best.sorted = sorted; });
  }

  void run_zlib_stages() {
    if (best_.palette) prepare_fill();
    run_too_far_stage();
    if (best_.palette) prepare_fill();
    run_mem_level_stage();
    report_steps(35.0f);
    run_tuning_trial();
    report_steps(35.0f);
  }

  // Stage 3a: the too-far values; a win with filtered zlib switches to whole-image compression.
  void run_too_far_stage() {
    const int32_t method = best_.compression_method == kMethodZlibFiltered ? kMethodWholeImage
                                                                           : best_.compression_method;
    std::vector<PngWriteParams> trials(kTooFarValues.size(), base_);
    for (size_t j = 0; j < trials.size(); ++j) {
      trials[j].zlib_too_far = kTooFarValues[j];
      trials[j].filter_choice = best_.filter_choice;
      trials[j].allow_palette = best_.palette;
      trials[j].compression_method = method;
    }
    run_parallel(
        trials, kTooFarThreads,
        [&](BestRecord& best, int j) {
          best.too_far = kTooFarValues[j];
          best.compression_method = method;
        },
        [&](int k) { report_steps(20.0f + static_cast<float>(k)); });
  }

  // Stage 3b: every zlib memory level but the given one.
  void run_mem_level_stage() {
    std::vector<PngWriteParams> trials;
    std::vector<int32_t> levels;
    for (int32_t level = kMinMemLevel; level <= kMaxMemLevel; ++level) {
      if (level == base_.zlib_mem_level) continue;
      PngWriteParams p = best_params();
      p.zlib_too_far = best_.too_far;
      p.zlib_mem_level = level;
      trials.push_back(p);
      levels.push_back(level);
    }
    run_parallel(
        trials, kMemLevelThreads, [&](BestRecord& best, int i) { best.mem_level = levels[i]; },
        [&](int k) { report_steps(26.0f + static_cast<float>(k)); });
  }

  // Stage 3c: zlib's search tuned far beyond level 9.
  void run_tuning_trial() {
    PngWriteParams p = best_params();
    p.zlib_too_far = best_.too_far;
    p.zlib_mem_level = best_.mem_level;
    p.zlib_good_length = kTunedGoodLength;
    p.zlib_max_lazy = kTunedMaxLazy;
    p.zlib_nice_length = kTunedNiceLength;
    p.zlib_max_chain = kTunedMaxChain;
    run_single(p, [](BestRecord&) {});
  }

  // Stage 4: libdeflate's optimal parser when zlib is still best, and Zopfli from effort 2 on.
  void run_whole_image_stage() {
    std::vector<PngWriteParams> trials;
    PngWriteParams p = base_;
    p.compression_method = kMethodWholeImage;
    p.filter_choice = best_.filter_choice;
    p.allow_palette = best_.palette;
    p.sort_palette = best_.sorted;
    if (best_.compression_method != kMethodWholeImage) {
      p.zopfli_level = 0;
      trials.push_back(p);
    }
    if (effort_ >= 2) {
      p.zopfli_level = effort_ + 1;
      trials.push_back(p);
    }
    if (trials.empty()) return;
    if (best_.palette) prepare_fill();
    run_parallel(
        trials, kWholeImageThreads, [](BestRecord& best, int) { best.compression_method = kMethodWholeImage; },
        [](int) {});
  }

  PlanarImage& image_;
  const bool sixteen_bit_;
  const int32_t effort_;
  PngWriteParams base_;
  const ProgressCallback progress_;

  BestRecord best_;
  int stage_ = 0;
  float total_steps_ = kStepsWithZlibStages;
  std::vector<int64_t> stage_1_sizes_;

  std::map<std::pair<bool, bool>, std::shared_ptr<LayoutVariant>> layouts_;
  int next_layout_id_ = 0;
  std::map<std::pair<int, uint8_t>, std::shared_ptr<FilteredRows>> filtered_;
  std::map<TrialKey, int64_t> known_sizes_;
};

}  // namespace

std::vector<uint8_t> run_trial_search(PlanarImage& image, bool sixteen_bit, int32_t effort,
                                      const PngWriteParams& params, ProgressCallback progress) {
  TrialSearch search(image, sixteen_bit, effort, params, progress);
  return search.run();
}

}  // namespace squashling
