// The file operations under the driver: wildcard listing, temporary files and the replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_listing.h"
#include "platform/file_ops.h"
#include "platform/replace_file.h"
#include "platform/temp_file.h"
#include "support/temp_dir.h"

namespace squashling {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line reads or renames the file.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Reads every byte unchanged; a file that cannot be opened gives an empty range and so an empty
// string.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Masking with 0777 keeps only the read, write and execute bits, dropping the file type and the
// setuid, setgid and sticky bits; a failed stat is recorded and the zeroed struct yields 0.
mode_t permissionsOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// rfind from position 0 can only match at the start, so this is a prefix test for any leftover
// temporary file.
bool hasTempFile(const test::TempDir& dir) {
  for (const std::string& name : dir.entries()) {
    if (name.rfind(kTempFilePrefix, 0) == 0) return true;
  }
  return false;
}

// '*' matches any run, even an empty one or a leading dot, '?' exactly one character; case counts,
// the whole name must be consumed, and '*' or '?' inside the name is an ordinary character.
TEST(WildcardMatch, StarsAndQuestionMarks) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.png", "a.png", true},      {"*.png", ".png", true},       {"*.png", "a.png.bak", false},
      {"*.png", "a.PNG", false},     {"?.png", "ab.png", false},    {"?.png", "a.png", true},
      {"*", "", true},               {"?", "", false},              {"a*b*c", "abbbc", true},
      {"a*b*c", "acb", false},       {"*a*", "bab", true},          {"**.bmp", "x.bmp", true},
      {"a?c", "a*c", true},          {"a*c", "a*c", true},          {"exact", "exact", true},
      {"exact", "exactly", false},   {"*x", "xxxxxxxxxxxxxxxxxxxxxxxxy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " vs " << c.name);
    EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches);
  }
}

// Results are sorted bytewise, so dots and upper case come first; dot files match '*' but "." and
// ".." are not listed, and a matching subdirectory appears without its contents.
TEST(FileListing, OneDirectorySortedWithoutDotEntries) {
  const test::TempDir dir;
  for (const char* name : {"b.png", "a.png", "B.png", ".hidden.png", "c.bmp", "a.png.txt"}) {
    writeText(dir / name, "x");
  }
  fs::create_directory(dir / "sub.png");
  writeText(dir / "sub.png" / "inner.png", "x");

  EXPECT_EQ(listMatchingEntries(dir.path().string() + "/", "*.png"),
            (std::vector<std::string>{".hidden.png", "B.png", "a.png", "b.png", "sub.png"}));
  EXPECT_EQ(listMatchingEntries(dir.path().string(), "?.bmp"), std::vector<std::string>{"c.bmp"});
  EXPECT_EQ(listMatchingEntries(dir.path().string(), "*"),
            (std::vector<std::string>{".hidden.png", "B.png", "a.png", "a.png.txt", "b.png",
                                      "c.bmp", "sub.png"}));
  EXPECT_TRUE(listMatchingEntries(dir.path().string(), "*.gif").empty());
  // A missing directory gives an empty list, the same as no match.
  EXPECT_TRUE(listMatchingEntries((dir / "missing").string(), "*").empty());
}

// fileSize answers 0 for an empty file, a directory, a missing path and a pipe alike; only a
// regular file, even an empty one, counts as readable.
TEST(FileOps, SizesAndKinds) {
  const test::TempDir dir;
  writeText(dir / "five", "12345");
  writeText(dir / "empty", "");
  fs::create_directory(dir / "folder");
  EXPECT_EQ(fileSize((dir / "five").string()), 5u);
  EXPECT_EQ(fileSize((dir / "empty").string()), 0u);
  EXPECT_EQ(fileSize((dir / "folder").string()), 0u);
  EXPECT_EQ(fileSize((dir / "missing").string()), 0u);
  EXPECT_TRUE(isReadableFile((dir / "empty").string()));
  EXPECT_FALSE(isReadableFile((dir / "folder").string()));
  EXPECT_FALSE(isReadableFile((dir / "missing").string()));
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Opening the pipe for reading in blocking mode would hang the test here, as nothing ever writes
  // to it.
  EXPECT_FALSE(isReadableFile((dir / "pipe").string()));  // and does not wait for a writer
  EXPECT_EQ(fileSize((dir / "pipe").string()), 0u);
}

// Both files land in the same directory, with or without a trailing slash, under different names;
// remove() deletes early and clears created(), and the destructor deletes whatever is left.
TEST(TempFile, CreatedExclusivelyAndRemovedUnlessMoved) {
  const test::TempDir dir;
  {
    TempFile first(dir.path().string());
    TempFile second(dir.path().string() + "/");
    ASSERT_TRUE(first.created());
    ASSERT_TRUE(second.created());
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(fs::path(first.path()).parent_path(), dir.path());
    EXPECT_EQ(permissionsOf(first.path()), 0600u);  // private while it is being written
    EXPECT_TRUE(second.remove());
    EXPECT_FALSE(second.created());
    EXPECT_TRUE(hasTempFile(dir));
  }
  EXPECT_FALSE(hasTempFile(dir));

  // For a directory that does not exist, created() stays false.
  const TempFile nowhere((dir / "missing").string());
  EXPECT_FALSE(nowhere.created());
}

TEST(ReplaceFile, KeepsTheReplacedFilesPermissions) {
  const test::TempDir dir;
  const fs::path target = dir / "target.png";
  writeText(target, "old contents");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  TempFile temp(dir.path().string());
  writeText(temp.path(), "new");
  // The temporary object gives up its file, and the target keeps its own 0640 rather than the
  // temporary file's 0600.
  ASSERT_TRUE(replaceFile(temp, target.string()));
  EXPECT_FALSE(temp.created());
  EXPECT_EQ(readText(target), "new");
  EXPECT_EQ(permissionsOf(target), 0640u);
  EXPECT_FALSE(hasTempFile(dir));
}

TEST(ReplaceFile, NewFileGetsTheUsualModeLessTheUmask) {
  const test::TempDir dir;
  // umask is process-wide: 0666 less 027 gives the expected 0640, and the old mask is restored so
  // later tests are unaffected.
  const mode_t previous = umask(027);
  {
    TempFile temp(dir.path().string());
    writeText(temp.path(), "new");
    EXPECT_TRUE(replaceFile(temp, (dir / "fresh.png").string()));
  }
  umask(previous);
  EXPECT_EQ(permissionsOf(dir / "fresh.png"), 0640u);
}

TEST(ReplaceFile, FailureLeavesTargetAndSource) {
  const test::TempDir dir;
  TempFile temp(dir.path().string());
  writeText(temp.path(), "new");
  // A failed replace leaves the temporary file in place, still owned and with its contents intact.
  EXPECT_FALSE(replaceFile(temp, (dir / "no-such-dir" / "x.png").string()));
  EXPECT_TRUE(temp.created());
  EXPECT_EQ(readText(temp.path()), "new");
  // A directory in the way cannot be replaced by a file either.
  fs::create_directory(dir / "taken.png");
  EXPECT_FALSE(replaceFile(temp, (dir / "taken.png").string()));
  EXPECT_TRUE(fs::is_directory(dir / "taken.png"));
}

TEST(ReplaceFile, CopiesAcrossFileSystems) {
  // /dev/shm is a memory file system on Linux; the temporary directory usually is not.
  const test::TempDir dir;
  struct stat shm {}, tmp {};
  // Moving between devices cannot be a plain rename, so the test runs only when /dev/shm and the
  // temporary directory report different device numbers.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system to move across";
  }
  const fs::path target = dir / "target.png";
  writeText(target, "old");
  // 0604 differs from the temporary file's 0600, so finding it afterwards shows the target's mode
  // survived the copy.
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  std::string sourcePath;
  {
    TempFile temp("/dev/shm");
    ASSERT_TRUE(temp.created());
    sourcePath = temp.path();
    writeText(sourcePath, "moved across");
    ASSERT_TRUE(replaceFile(temp, target.string()));
    EXPECT_FALSE(temp.created());
  }
  // After the copy the source on the other file system must be gone.
  EXPECT_FALSE(fs::exists(sourcePath));
  EXPECT_EQ(readText(target), "moved across");
  EXPECT_EQ(permissionsOf(target), 0604u);
  EXPECT_FALSE(hasTempFile(dir));
}

}  // namespace
}  // namespace squashling
