#include "driver/progress_report.h"

#include <gtest/gtest.h>

namespace squashling {
namespace {

std::string bar(int dots) {
  return std::string(static_cast<size_t>(dots), '.') + std::string(static_cast<size_t>(20 - dots), ' ');
}

TEST(ProgressBar, DrawsTwentyCellsRoundedHalfUp) {
  const struct {
    float percent;
    int dots;
    const char* number;
  } cases[] = {
      {0.0f, 0, "  0"},    {12.5f, 3, " 13"},  {47.3f, 9, " 47"},   {97.5f, 20, " 98"},
      {100.0f, 20, "100"}, {2.4f, 0, "  2"},   {2.5f, 1, "  3"},    {99.4f, 20, " 99"},
      // Out of range values are clamped rather than overrunning the bar.
      {-5.0f, 0, "  0"},   {250.0f, 20, "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(progressBarText("a.png", c.percent),
              "\rDeflating a.png:\t[" + bar(c.dots) + "] " + c.number + "%");
  }
}

TEST(ProgressBar, NullNameAndFinishedBar) {
  EXPECT_EQ(progressBarText(nullptr, 0.0f), "\rDeflating :\t[" + bar(0) + "]   0%");
  EXPECT_EQ(finishedBarText("IMG.PNG"), "\rDeflating IMG.PNG:\t[" + bar(20) + "] 100%");
  // A '%' in a file name is printed as it is.
  EXPECT_EQ(finishedBarText("100%.png"), "\rDeflating 100%.png:\t[" + bar(20) + "] 100%");
}

TEST(SizeReport, PercentChangeWithOneDecimalWithinNinePercent) {
  const struct {
    uint64_t input;
    uint64_t output;
    bool moved;
    const char* text;
  } cases[] = {
      {1000, 876, true, " (-12%)\n"},
      {1000, 909, true, " (-9%)\n"},
      {1000, 910, true, " (-9.0%)\n"},
      {1000, 955, true, " (-4.5%)\n"},
      {1000, 999, true, " (-0.1%)\n"},
      {1000, 1000, true, " (same size)\n"},
      {1000, 1090, true, " (+9.0%)\n"},
      {1000, 1091, true, " (+9%)\n"},
      {1000, 500, false, " SKIPPED\n"},
      {1000, 0, true, "\n"},
      {0, 1000, true, "\n"},
      {0, 0, false, "\n"},
      // Single precision cannot tell these sizes apart: the same size, as the ratio is 100.
      {100000000, 100000001, true, " (same size)\n"},
      // 64-bit sizes: 5 GiB against 4 GiB is no wrap-around.
      {uint64_t{4} << 30, uint64_t{5} << 30, true, " (+25%)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " -> " << c.output);
    EXPECT_EQ(sizeReportText(c.input, c.output, c.moved), c.text);
  }
}

}  // namespace
}  // namespace squashling
