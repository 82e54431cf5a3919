/*
 * Turns the argument list into Settings and then, from its words, into an ordered InputPlan;
 * planInputs expects the words that parseArguments kept. Options are found wherever they stand,
 * and every other argument becomes a word. All file-system access goes through the FileQueries
 * passed in, so tests can supply their own exists and list while realFileQueries binds the
 * platform ones. Any output name not given explicitly comes from derivedOutputName, applied to a
 * name without its directory.
 */
#include "driver/arguments.h"

#include <algorithm>
#include <limits>

#include "platform/file_listing.h"
#include "platform/file_ops.h"
#include "platform/path_parts.h"

namespace squashling {
namespace {

constexpr char kOutputExtension[] = ".png";

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isOption(std::string_view arg) {
  return arg == kOptionQuantize || arg == kOptionStripAlpha || arg == kOptionEffort;
}

InputStep notFound(const std::string& searched) {
  InputStep step;
  step.searchedFor = searched;
  return step;
}

InputStep foundFile(const std::string& inputPath, const std::string& outputPath) {
  InputStep step;
  step.found = true;
  step.job = FileJob{inputPath, namePart(inputPath), outputPath};
  return step;
}

void planPattern(const std::string& pattern, const FileQueries& queries, InputPlan& plan) {
  const std::string directory = directoryPart(pattern);
  const std::vector<std::string> names = queries.list(directory, namePart(pattern));
  if (names.empty()) plan.steps.push_back(notFound(pattern));
  for (const std::string& name : names) {
    plan.steps.push_back(foundFile(directory + name, derivedOutputName(name)));
  }
}

}  // namespace

int findOption(std::span<const std::string> args, std::string_view name) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == name) return static_cast<int>(i);
  }
  return -1;
}

int32_t parseEffort(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  // Only one sign is consumed, so "--5" reads no digits and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate towards the sign's side so INT32_MIN itself is representable.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Clamping at 2^31 keeps the product from overflowing on long digit runs: "-99999999999" ends
    // at -2147483648, and its positive form is cut to 2147483647 below.
    magnitude = std::min(magnitude * 10 + (text[i] - '0'), kLimit);
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(std::min(magnitude, kLimit - 1));
}

Settings parseArguments(std::span<const std::string> args) {
  Settings settings;
  settings.quantize = findOption(args, kOptionQuantize) >= 0;
  settings.stripAlpha = findOption(args, kOptionStripAlpha) >= 0;
  const int effortAt = findOption(args, kOptionEffort);
  // A "-c" as the last argument leaves the default effort, and with several "-c" only the first
  // one's value is used.
  if (effortAt >= 0 && static_cast<size_t>(effortAt) + 1 < args.size()) {
    settings.effort = parseEffort(args[static_cast<size_t>(effortAt) + 1]);
  }
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kOptionEffort) {
      ++i;  // the effort value is no word, whatever it looks like
    } else if (!isOption(args[i])) {
      settings.words.push_back(args[i]);
    }
  }
  return settings;
}

bool isPattern(std::string_view word) { return word.find_first_of("*?") != std::string_view::npos; }

std::string derivedOutputName(std::string_view foundName) {
  const size_t dot = foundName.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? foundName
                                                                            : foundName.substr(0, dot);
  return std::string(stem) + kOutputExtension;
}

FileQueries realFileQueries() {
  return FileQueries{pathExists, listMatchingEntries};
}

InputPlan planInputs(const std::vector<std::string>& words, const FileQueries& queries) {
  InputPlan plan;
  if (words.empty()) return plan;
  // A word that begins with '-' is never taken for an output name: it is a mistyped option.
  const bool outputNameGiven = words.size() > 1 && !words[1].starts_with('-');
  if (isPattern(words[0])) {
    plan.outputNameSkipped = outputNameGiven;
    planPattern(words[0], queries, plan);
    return plan;
  }
  // If the first word does not exist, only it is reported and the output name is dropped. If the
  // second word already exists, both fall through as separate inputs.
  if (words.size() == 2 && outputNameGiven && !queries.exists(words[1])) {
    plan.steps.push_back(queries.exists(words[0]) ? foundFile(words[0], words[1])
                                                  : notFound(words[0]));
    return plan;
  }
  for (const std::string& word : words) {
    plan.steps.push_back(queries.exists(word) ? foundFile(word, derivedOutputName(namePart(word)))
                                              : notFound(word));
  }
  return plan;
}

}  // namespace squashling
