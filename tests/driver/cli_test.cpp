// The program end to end: the built binary runs in a temporary directory on generated pictures.
// Everything past the argument checks needs the real PNG reader and encoder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "driver/child_process.h"
#include "driver/sample_files.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::kChildUmask;
using test::run;
using test::RunResult;

Bytes readBytes(const fs::path& path) { return test::readFileBytes(path); }

// Keeps only the nine permission bits so file-type bits stay out of the comparison; a failed stat
// is reported and leaves the zeroed mode 0.
mode_t permissionsOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// The progress line once it is complete: carriage return, name, tab and twenty dots at 100%;
// callers match what follows, such as " (-" for a smaller result, " SKIPPED" or " (same size)".
std::string finishedBar(const std::string& name) {
  return "\rDeflating " + name + ":\t[" + std::string(20, '.') + "] 100%";
}

// Empty when `file` shows the same pixels as the PNG `original`.
std::string samePixels(const Bytes& original, const fs::path& file) {
  return test::comparePixels(test::decodePng(original), test::decodePngFile(file));
}

// The size check comes first so that text.size() - end.size() can never wrap around for a text
// shorter than its ending.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(CommandLine, NoArgumentShowsTheUsage) {
  const test::TempDir dir;
  const RunResult result = run(dir.path(), {});
  EXPECT_EQ(result.exitCode, 0);
  // The usage text is compared byte for byte, leading spaces and blank lines included, and running
  // with no words still exits with 0.
  EXPECT_EQ(result.out,
            "           SQUASHLING 1.9\n"
            "Reduces size of PNG images or converts BMP to PNG.\n\n"
            "Syntax: squashling.exe input.bmp [output.png] [options]\n"
            "        squashling.exe input.png [output.png] [options]\n"
            "        squashling.exe *.png [options]\n\n"
            "Options: -256   quantizes the image to a 256-color palette\n"
            "         -s     strips transparency from the image\n"
            "         -c N   compression effort, 1 <= N <= 5 (default is 2)\n\n");
}

TEST(CommandLine, NothingFoundExitsWithOne) {
  const test::TempDir dir;
  // notes.txt matches none of the words, so every case below finds nothing.
  dir.write("notes.txt", Bytes{'x'});
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"*.png"}, "Failed to find input file(s): *.png\n"},
      {{"missing.png", "-c", "1"}, "Failed to find input file(s): missing.png\n"},
      {{"gone.png", "new.png"}, "Failed to find input file(s): gone.png\n"},
      {{"a.png", "b.png", "c.png"},
       "Failed to find input file(s): a.png\nFailed to find input file(s): b.png\n"
       "Failed to find input file(s): c.png\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult result = run(dir.path(), c.args);
    // Exit code 1 is what these runs give, where no word found anything at all.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, c.out);
  }
  // Only the file written by the test is left after all four runs: a failed search creates neither
  // an output nor a temporary file.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"notes.txt"});
}

TEST(CommandLine, ReplacesTheInputOnlyWithASmallerResult) {
  const test::TempDir dir;
  const Bytes original = test::bloatedPng(1);
  dir.write("a.png", original);

  // Effort 1 keeps the search short in every run of this file.
  const RunResult first = run(dir.path(), {"a.png", "-c", "1"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.out.rfind("Deflating a.png", 0), 0u) << first.out;
  // " (-" after the full bar marks a result smaller than the input, which then replaces it.
  EXPECT_NE(first.out.find(finishedBar("a.png") + " (-"), std::string::npos) << first.out;
  const Bytes shrunk = readBytes(dir / "a.png");
  EXPECT_LT(shrunk.size(), original.size());
  EXPECT_EQ(samePixels(original, dir / "a.png"), "");

  // The result of the same search on its own output is no smaller: the file stays as it is.
  const RunResult second = run(dir.path(), {"a.png", "-c", "1"});
  EXPECT_EQ(second.exitCode, 0);
  // SKIPPED means the input was left as it was, byte for byte the first run's output.
  EXPECT_TRUE(endsWith(second.out, finishedBar("a.png") + " SKIPPED\n")) << second.out;
  EXPECT_EQ(readBytes(dir / "a.png"), shrunk);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.png"});
}

TEST(CommandLine, AnotherOutputNameIsAlwaysWritten) {
  const test::TempDir dir;
  const Bytes original = test::bloatedPng(2);
  dir.write("a.png", original);
  // With a second name the input is never touched; mid.png receives the result.
  ASSERT_EQ(run(dir.path(), {"a.png", "mid.png", "-c", "1"}).exitCode, 0);
  EXPECT_EQ(readBytes(dir / "a.png"), original);

  // mid.png is already the search's best: out.png is not smaller but is written all the same.
  const RunResult result = run(dir.path(), {"-c", "1", "mid.png", "out.png"});
  EXPECT_EQ(result.exitCode, 0);
  // Unlike a replaced input, a separate output name is written even when the result is only the
  // same size, and it is then an identical copy.
  EXPECT_TRUE(endsWith(result.out, finishedBar("mid.png") + " (same size)\n")) << result.out;
  EXPECT_EQ(readBytes(dir / "out.png"), readBytes(dir / "mid.png"));
  EXPECT_EQ(samePixels(original, dir / "out.png"), "");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "mid.png", "out.png"}));
}

// What a shell makes of "squashling *.png": every name is an input of its own, and no file's
// result lands on another file.
TEST(CommandLine, ExpandedWordsAreSeparateInputs) {
  const test::TempDir dir;
  const Bytes pictures[] = {test::bloatedPng(3), test::bloatedPng(4), test::bloatedPng(5)};
  const char* names[] = {"a.png", "b.png", "c.png"};
  for (int i = 0; i < 3; ++i) dir.write(names[i], pictures[i]);

  // Two words of which the second exists: not an input and an output name.
  RunResult result = run(dir.path(), {"a.png", "b.png", "-c", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // No warning appears: b.png exists, so it is read as a second input rather than skipped as an
  // output name.
  EXPECT_EQ(result.out.find("Warning"), std::string::npos);
  result = run(dir.path(), {"a.png", "b.png", "c.png", "-c", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    // Each file shrank on its own and still shows its own pixels, so no result was written over
    // another file.
    EXPECT_LT(readBytes(dir / names[i]).size(), pictures[i].size());
    EXPECT_EQ(samePixels(pictures[i], dir / names[i]), "");
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

TEST(CommandLine, PatternReadsFromItsDirectoryAndWritesHere) {
  const test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  const Bytes original = test::bloatedPng(6);
  dir.write("sub/a.png", original);
  dir.write("sub/b.bmp", test::sampleBmp());

  const RunResult result = run(dir.path(), {"sub/*", "ignored.png", "-c", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out.rfind("Warning: output file name skipped for multiple input files\n", 0), 0u);
  // The pattern's directory is only read: its a.png is unchanged and the result lands in the
  // working directory under the same name.
  EXPECT_EQ(readBytes(dir / "sub" / "a.png"), original);
  EXPECT_EQ(samePixels(original, dir / "a.png"), "");
  EXPECT_TRUE(fs::exists(dir / "b.png"));  // a BMP always gives a file of its own name
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "b.png", "sub"}));
}

TEST(CommandLine, BadInputsFailAloneAndChangeNothing) {
  const test::TempDir dir;
  const Bytes text{'h', 'i', '\n'};
  // An empty file, a text file and a directory all match *.png yet cannot be loaded; good.png
  // still gets processed in the same run.
  dir.write("empty.png", Bytes{});
  dir.write("notes.png", text);
  std::filesystem::create_directory(dir / "folder.png");
  const Bytes good = test::bloatedPng(7);
  dir.write("good.png", good);

  const RunResult result = run(dir.path(), {"*.png", "-c", "1"});
  // Exit code 2 is what a run gives when some inputs fail while another succeeds.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.out.find("Failed to load image file: empty.png\n"), std::string::npos);
  EXPECT_NE(result.out.find("Failed to load image file: folder.png\n"), std::string::npos);
  EXPECT_NE(result.out.find("Failed to load image file: notes.png\n"), std::string::npos);
  EXPECT_NE(result.out.find(finishedBar("good.png") + " (-"), std::string::npos) << result.out;
  EXPECT_EQ(samePixels(good, dir / "good.png"), "");
  // The inputs that failed to load keep their exact contents.
  EXPECT_TRUE(readBytes(dir / "empty.png").empty());
  EXPECT_EQ(readBytes(dir / "notes.png"), text);

  // A word that finds nothing fails on its own too.
  const RunResult missing = run(dir.path(), {"good.png", "missing.png", "notes.png"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.out.find("Failed to find input file(s): missing.png\n"), std::string::npos);
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"empty.png", "folder.png", "good.png", "notes.png"}));
}

TEST(CommandLine, UnwritableOutputPlaceLosesNothing) {
  const test::TempDir dir;
  const Bytes original = test::bloatedPng(8);
  dir.write("a.png", original);

  // The output's directory does not exist: no temporary file, so the encode fails.
  const RunResult noDir = run(dir.path(), {"a.png", "nodir/out.png", "-c", "1"});
  EXPECT_EQ(noDir.exitCode, 2);
  // The output holds the bar's start, FAILED, then the full bar with SKIPPED, and nothing else.
  EXPECT_EQ(noDir.out, "Deflating a.pngFAILED" + finishedBar("a.png") + " SKIPPED\n");

  // The effective user 0 can write into a directory without write permission, so only the
  // unchanged input is checked and the read-only part is skipped.
  if (geteuid() == 0) {
    EXPECT_EQ(readBytes(dir / "a.png"), original);
    GTEST_SKIP() << "root writes into read-only directories";
  }
  // Without write permission on the directory no temporary file can be created beside a.png; the
  // mode is put back right after the run, before the checks.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const RunResult readOnly = run(dir.path(), {"a.png", "-c", "1"});
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(readOnly.exitCode, 2);
  EXPECT_NE(readOnly.out.find("FAILED"), std::string::npos);
  EXPECT_EQ(readBytes(dir / "a.png"), original);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.png"});
}

TEST(CommandLine, ReplacedFileKeepsItsPermissionsAndNewOnesFollowTheUmask) {
  const test::TempDir dir;
  dir.write("a.png", test::bloatedPng(9));
  // 0604 differs from what the umask would give a new file, so keeping it shows the replaced file
  // kept its own mode.
  ASSERT_EQ(chmod((dir / "a.png").c_str(), 0604), 0);
  dir.write("b.png", test::bloatedPng(10));

  ASSERT_EQ(run(dir.path(), {"a.png", "-c", "1"}).exitCode, 0);
  ASSERT_EQ(run(dir.path(), {"b.png", "new.png", "-c", "1"}).exitCode, 0);
  EXPECT_EQ(permissionsOf(dir / "a.png"), 0604u);
  // A new file gets 0666 without the child's umask 027, that is 0640.
  EXPECT_EQ(permissionsOf(dir / "new.png"), 0666u & ~kChildUmask);
}

TEST(CommandLine, StripOptionDropsTransparency) {
  const test::TempDir dir;
  const Bytes original = test::bloatedPng(11, true);
  dir.write("a.png", original);
  ASSERT_EQ(run(dir.path(), {"-s", "a.png", "out.png", "-c", "1"}).exitCode, 0);
  const test::DecodedPng stripped = test::decodePngFile(dir / "out.png");
  const test::DecodedPng source = test::decodePng(original);
  ASSERT_EQ(stripped.rgba.size(), source.rgba.size());
  // Four samples per pixel, so i % 4 == 3 picks the alpha sample, expected to be 255 everywhere.
  for (size_t i = 0; i < source.rgba.size(); ++i) {
    // Colours as stored, not blended with a background; alpha opaque everywhere.
    ASSERT_EQ(stripped.rgba[i], i % 4 == 3 ? 255.0f : source.rgba[i]) << "sample " << i;
  }
}

TEST(CommandLine, BmpIsConvertedUnderItsOwnName) {
  const test::TempDir dir;
  const Bytes bmp = test::sampleBmp();
  dir.write("picture.bmp", bmp);
  const RunResult result = run(dir.path(), {"picture.bmp", "-c", "1"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find(finishedBar("picture.bmp") + " (-"), std::string::npos) << result.out;
  // The BMP itself is left unchanged; the PNG is written beside it as picture.png.
  EXPECT_EQ(readBytes(dir / "picture.bmp"), bmp);
  const test::DecodedPng png = test::decodePngFile(dir / "picture.png");
  ASSERT_EQ(png.width, 7u);
  ASSERT_EQ(png.height, 5u);
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      const auto bgr = test::bmpPixel(x, y);
      // RGBA samples in row order: for x = 2, y = 1 the pixel starts at 4 * (1 * 7 + 2) = 36; the
      // BMP pixel comes as blue, green, red, hence the reversed indices.
      const size_t i = 4 * (y * 7 + x);
      EXPECT_EQ(png.rgba[i], bgr[2]);
      EXPECT_EQ(png.rgba[i + 1], bgr[1]);
      EXPECT_EQ(png.rgba[i + 2], bgr[0]);
    }
  }
}

}  // namespace
}  // namespace squashling
