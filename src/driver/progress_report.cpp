#include "driver/progress_report.h"

#include <cstdio>

namespace squashling {

const char* currentFileName = nullptr;

namespace {

constexpr float kFullPercent = 100.0f;
constexpr float kCellsPerPercent = 0.2f;  // 20 cells for 100 percent
// A change within these ratios (in percent of the input) is shown with one decimal.
constexpr float kOneDecimalBelow = 91.0f;
constexpr float kOneDecimalAbove = 109.0f;

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  const int length = std::snprintf(nullptr, 0, pattern, args...);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, args...);
  return text;
}

}  // namespace

std::string progressBarText(const char* name, float percent) {
  // The encoder only reports 0 to 100; anything else (or NaN) must not break the bar's sums.
  if (!(percent >= 0.0f)) percent = 0.0f;
  if (percent > kFullPercent) percent = kFullPercent;
  // Single precision on purpose: x * 0.2 + 0.5 truncated is x / 5 rounded half up.
  const auto filled = static_cast<unsigned>(percent * kCellsPerPercent + 0.5f);
  std::string text = format("\rDeflating %s:\t[", name != nullptr ? name : "");
  text.append(filled, '.');
  text.append(kProgressBarCells - filled, ' ');
  text += format("] %3d%%", static_cast<int>(percent + 0.5f));
  return text;
}

std::string finishedBarText(const char* name) { return progressBarText(name, kFullPercent); }

std::string sizeReportText(uint64_t inputSize, uint64_t outputSize, bool moved) {
  if (inputSize == 0 || outputSize == 0) return "\n";
  if (!moved) return " SKIPPED\n";
  // Single precision on purpose: sizes that differ by less than a float can tell apart report
  // "same size", as 100000001 bytes against 100000000 do.
  const float ratio =
      static_cast<float>(outputSize) * kFullPercent / static_cast<float>(inputSize);
  if (ratio == kFullPercent) return " (same size)\n";
  if (ratio > kFullPercent) {
    return format(" (+%1.*f%%)\n", ratio <= kOneDecimalAbove ? 1 : 0,
                  static_cast<double>(ratio - kFullPercent));
  }
  return format(" (-%1.*f%%)\n", ratio >= kOneDecimalBelow ? 1 : 0,
                static_cast<double>(kFullPercent - ratio));
}

void reportProgress(float percent) { printAndFlush(progressBarText(currentFileName, percent)); }

void printAndFlush(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace squashling
