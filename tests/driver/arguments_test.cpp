#include "driver/arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace squashling {
namespace {

std::vector<std::string> line(std::initializer_list<const char*> words) {
  std::vector<std::string> args{"squashling"};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

TEST(OutputNaming, CutsAtTheLastDotAndAppendsPng) {
  const struct {
    const char* found;
    const char* output;
  } cases[] = {
      {"a.png", "a.png"},          {"IMG.PNG", "IMG.png"},  {"a.b.png", "a.b.png"},
      {"picture.bmp", "picture.png"}, {"notes", "notes.png"}, {".hidden", ".hidden.png"},
      {".x.bmp", ".x.png"},        {"name.", "name.png"},   {"", ".png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    EXPECT_EQ(derivedOutputName(c.found), c.output);
  }
}

TEST(EffortParsing, ReadsLikeAtoi) {
  const struct {
    const char* text;
    int32_t effort;
  } cases[] = {
      {"4", 4},   {"  3", 3},      {"\t+5", 5},       {"-1", -1},  {"12abc", 12}, {"x", 0},
      {"", 0},    {"+", 0},        {"- 3", 0},        {"3 4", 3},  {"007", 7},
      {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseEffort(c.text), c.effort);
  }
}

TEST(Arguments, OptionsCountWhereverTheyStand) {
  const auto args = line({"-c", "4", "a.png", "-256", "out.png", "-s"});
  const Settings settings = parseArguments(args);
  EXPECT_TRUE(settings.quantize);
  EXPECT_TRUE(settings.stripAlpha);
  EXPECT_EQ(settings.effort, 4);
  EXPECT_EQ(settings.words, (std::vector<std::string>{"a.png", "out.png"}));
  EXPECT_EQ(findOption(args, "-256"), 4);
  EXPECT_EQ(findOption(args, "-S"), -1);  // case matters
}

TEST(Arguments, EffortDefaultsAndOddValues) {
  EXPECT_EQ(parseArguments(line({"a.png"})).effort, kDefaultEffort);
  // "-c" as the last argument leaves the default.
  const Settings last = parseArguments(line({"a.png", "-c"}));
  EXPECT_EQ(last.effort, kDefaultEffort);
  EXPECT_EQ(last.words, std::vector<std::string>{"a.png"});
  // The word after "-c" is the effort even when it is no number, and never an input.
  const Settings letters = parseArguments(line({"a.png", "-c", "x"}));
  EXPECT_EQ(letters.effort, 0);
  EXPECT_EQ(letters.words, std::vector<std::string>{"a.png"});
  // "-c -s": the effort reads as 0 and "-s" still counts as an option.
  const Settings option = parseArguments(line({"-c", "-s", "a.png"}));
  EXPECT_EQ(option.effort, 0);
  EXPECT_TRUE(option.stripAlpha);
  EXPECT_EQ(option.words, std::vector<std::string>{"a.png"});
}

// A fake file system for the word rules: a set of existing paths and, per directory, its entries.
struct FakeFiles {
  std::set<std::string> paths;
  std::map<std::string, std::vector<std::string>> listings;  // directory -> sorted matches

  FileQueries queries() const {
    return FileQueries{
        [this](const std::string& path) { return paths.count(path) > 0; },
        [this](const std::string& directory, std::string_view) {
          const auto it = listings.find(directory);
          return it == listings.end() ? std::vector<std::string>() : it->second;
        }};
  }
};

std::vector<std::string> describe(const InputPlan& plan) {
  std::vector<std::string> out;
  for (const InputStep& step : plan.steps) {
    out.push_back(step.found ? step.job.inputPath + " [" + step.job.foundName + "] -> " +
                                   step.job.outputPath
                             : "missing " + step.searchedFor);
  }
  return out;
}

TEST(WordRules, ChooseBetweenPatternInputOutputAndSeparateInputs) {
  FakeFiles files;
  files.paths = {"a.png", "b.png", "c.png", "pics/d.PNG", "x.bmp"};
  files.listings[""] = {"a.png", "b.png", "c.png"};
  files.listings["pics/"] = {"d.PNG", "e.bmp"};
  const struct {
    std::vector<std::string> words;
    bool skipped;
    std::vector<std::string> steps;
  } cases[] = {
      {{"*.png"}, false, {"a.png [a.png] -> a.png", "b.png [b.png] -> b.png", "c.png [c.png] -> c.png"}},
      // A second word after a pattern is ignored, with the warning.
      {{"?.png", "out.png"}, true,
       {"a.png [a.png] -> a.png", "b.png [b.png] -> b.png", "c.png [c.png] -> c.png"}},
      // Read from the pattern's directory, written in the current one under derived names.
      {{"pics/*"}, false, {"pics/d.PNG [d.PNG] -> d.png", "pics/e.bmp [e.bmp] -> e.png"}},
      {{"none/*.png"}, false, {"missing none/*.png"}},
      // A mistyped option after a pattern is no output name: no warning.
      {{"*.png", "-x"}, false, {"a.png [a.png] -> a.png", "b.png [b.png] -> b.png", "c.png [c.png] -> c.png"}},
      // Input and a new output name.
      {{"a.png", "out.png"}, false, {"a.png [a.png] -> out.png"}},
      {{"pics/d.PNG", "sub/out.png"}, false, {"pics/d.PNG [d.PNG] -> sub/out.png"}},
      {{"gone.png", "out.png"}, false, {"missing gone.png"}},
      // The second word exists: both are inputs (a shell-expanded "*.png" of two files), so b.png
      // is never overwritten by a.png's picture.
      {{"a.png", "b.png"}, false, {"a.png [a.png] -> a.png", "b.png [b.png] -> b.png"}},
      {{"a.png", "b.png", "c.png"}, false,
       {"a.png [a.png] -> a.png", "b.png [b.png] -> b.png", "c.png [c.png] -> c.png"}},
      {{"pics/d.PNG", "gone.png", "x.bmp"}, false,
       {"pics/d.PNG [d.PNG] -> d.png", "missing gone.png", "x.bmp [x.bmp] -> x.png"}},
      {{"x.bmp"}, false, {"x.bmp [x.bmp] -> x.png"}},
      // Nor after an input: it is looked for as an input and found missing, and nothing is
      // written under a name like "-S".
      {{"a.png", "-S"}, false, {"a.png [a.png] -> a.png", "missing -S"}},
      {{}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.empty() ? std::string("(none)") : c.words[0]);
    const InputPlan plan = planInputs(c.words, files.queries());
    EXPECT_EQ(plan.outputNameSkipped, c.skipped);
    EXPECT_EQ(describe(plan), c.steps);
  }
}

}  // namespace
}  // namespace squashling
