// The command line: options, the words that name the inputs, and the output names.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace squashling {

inline constexpr char kOptionQuantize[] = "-256";
inline constexpr char kOptionStripAlpha[] = "-s";
inline constexpr char kOptionEffort[] = "-c";
inline constexpr int32_t kDefaultEffort = 2;

// Index of the first argument equal to `name` (byte for byte), or -1. Argument 0, the program
// name, is not searched.
int findOption(std::span<const std::string> args, std::string_view name);

// Reads a decimal integer as C's atoi does: leading white space and one sign are allowed,
// reading stops at the first other character, no digit gives 0. Out-of-range values saturate.
int32_t parseEffort(std::string_view text);

struct Settings {
  bool quantize = false;    // "-256"
  bool stripAlpha = false;  // "-s"
  int32_t effort = kDefaultEffort;
  // Every argument after the program name that is no option: not "-256", "-s", "-c", nor the
  // argument after a "-c". So options may stand anywhere, also before the input.
  std::vector<std::string> words;
};

// `args` includes the program name as argument 0.
Settings parseArguments(std::span<const std::string> args);

// True when the word holds a wildcard '*' or '?'.
bool isPattern(std::string_view word);

// The output name made from a found name: cut at its last '.' (a '.' in the first position does
// not count) and append ".png". "IMG.PNG" gives "IMG.png", "a.b.png" gives "a.b.png", "notes"
// gives "notes.png", ".hidden" gives ".hidden.png".
std::string derivedOutputName(std::string_view foundName);

// One file to handle.
struct FileJob {
  std::string inputPath;   // where it is read from
  std::string foundName;   // its name without directory: shown on its line, and compared with
                           // the output path to tell whether the result replaces the input
  std::string outputPath;  // where the result goes
};

// One step of the run, in command-line order: a file to handle, or a word (or pattern) that
// found nothing.
struct InputStep {
  bool found = false;
  FileJob job;              // when found
  std::string searchedFor;  // the word or pattern, for the message when nothing was found
};

struct InputPlan {
  bool outputNameSkipped = false;  // a pattern came with a second word, which is ignored
  std::vector<InputStep> steps;
};

// The file-system questions the word rules ask; the defaults ask the real file system.
struct FileQueries {
  std::function<bool(const std::string& path)> exists;
  // Entries of one directory ("" = current) matching a name pattern, sorted.
  std::function<std::vector<std::string>(const std::string& directory, std::string_view pattern)>
      list;
};
FileQueries realFileQueries();

// Turns the words into steps:
//  - a first word with a wildcard is a pattern over one directory; every entry found is a job
//    read from that directory with a derived output name in the current directory, and any
//    further word is ignored (outputNameSkipped, unless the second word begins with '-');
//  - else exactly two words, the second naming nothing yet and not beginning with '-', are the
//    input and the output name;
//  - else every word is an input of its own, with a derived output name in the current
//    directory (this is what a shell-expanded "*.png" arrives as).
InputPlan planInputs(const std::vector<std::string>& words, const FileQueries& queries);

}  // namespace squashling
