// The per-file line: the progress bar while the encoder works, the finished bar and the size
// report. The text is made by pure functions; the print functions write it to standard output
// and flush, so the bar moves even when the output is no terminal.
#pragma once

#include <cstdint>
#include <string>

namespace squashling {

inline constexpr int kProgressBarCells = 20;

// The found name of the file being encoded, shown by the progress bar; null before the first
// file. Set before the encoder runs and left alone until it returns, so the encoder's threads
// only read it.
extern const char* currentFileName;

// "\rDeflating <name>:\t[" then the filled cells as '.', the empty ones as ' ', then "] %3d%%".
// `percent` is clamped to 0-100; a null name prints as "".
std::string progressBarText(const char* name, float percent);

// The bar at 100 percent, drawn when the encoder has returned.
std::string finishedBarText(const char* name);

// The end of the line: "\n" when a size is 0, " SKIPPED\n" when the result was not moved, else
// the change of size in percent ("(-4.5%)", "(+12%)", "(same size)"), with one decimal when the
// change is within 9 percent.
std::string sizeReportText(uint64_t inputSize, uint64_t outputSize, bool moved);

// The encoder's progress callback: draws the bar for `currentFileName`.
void reportProgress(float percent);

// Writes `text` to standard output and flushes it.
void printAndFlush(const std::string& text);

}  // namespace squashling
