// The output's file system fails the program: it is full, or it is read-only. The original must
// stay byte for byte as it was, the line must tell that the file failed, the exit status must be
// 2, and no temporary file may be left. Each way of making the fault runs where this machine
// allows it (a tmpfs needs the right to mount, another user needs root) and is skipped, with the
// reason, where it does not.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>

#include "faults/fault_support.h"

namespace squashling {
namespace {

using test::ChildSetup;
using test::RunResult;
using test::TempDir;
using test::TmpfsMount;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPageBytes = 4096;

uint64_t roundUpToPages(uint64_t bytes) { return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes; }

bool writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// A picture whose result at efforts 0 and 1 is tens of kilobytes, smaller than the original.
const Bytes& original() {
  static const Bytes png = test::withTextChunk(test::buildPng(test::busyPicture(160, 160, 7)), 65536);
  return png;
}

// The size of the program's result for the picture, measured on an ordinary directory.
uint64_t resultSize(int effort) {
  const TempDir dir;
  dir.write("a.png", original());
  const RunResult result = test::run(dir.path(), {"a.png", "out.png", "-c", std::to_string(effort)});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  return std::filesystem::file_size(dir / "out.png");
}

// The run failed the file as it should have and left the directory as it was.
void expectCleanFailure(const RunResult& result, const std::filesystem::path& dir) {
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_NE(result.out.find("FAILED"), std::string::npos) << result.out;
  EXPECT_TRUE(test::endsWith(result.out, " SKIPPED\n")) << result.out;
  EXPECT_TRUE(test::readFileBytes(dir / "a.png") == original()) << "the original was changed";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"a.png"});
}

class FullDisk : public ::testing::TestWithParam<int> {};

// A tmpfs that holds the original and `freeBytes` more: writing the result runs out of space.
TEST_P(FullDisk, FullFileSystemLeavesTheOriginal) {
  const int effort = GetParam();
  const uint64_t result = resultSize(effort);
  for (const uint64_t freeBytes : {uint64_t{0}, roundUpToPages(result / 2)}) {
    SCOPED_TRACE(testing::Message() << freeBytes << " bytes free for a result of " << result);
    const TempDir dir;
    TmpfsMount disk(dir / "disk", roundUpToPages(original().size()) + freeBytes);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here; the file-size limit case covers this";
    ASSERT_TRUE(writeFile(disk.path() / "a.png", original()));
    expectCleanFailure(test::run(disk.path(), {"a.png", "-c", std::to_string(effort)}), disk.path());
  }
}

// The same fault where mounting is not allowed: a file-size limit stops the result half way.
TEST_P(FullDisk, FileSizeLimitLeavesTheOriginal) {
  const int effort = GetParam();
  const TempDir dir;
  dir.write("a.png", original());
  ChildSetup setup;
  setup.fileSizeLimit = resultSize(effort) / 2;
  expectCleanFailure(test::run(dir.path(), {"a.png", "-c", std::to_string(effort)}, setup), dir.path());
}

INSTANTIATE_TEST_SUITE_P(Efforts, FullDisk, ::testing::Values(0, 1));

// Root writes into directories whatever their permission bits say, so a read-only place needs a
// read-only mount, or a run as another user.
TEST(ReadOnlyPlace, ReadOnlyMountLeavesTheOriginal) {
  const TempDir dir;
  TmpfsMount disk(dir / "disk", roundUpToPages(original().size()) * 4);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(writeFile(disk.path() / "a.png", original()));
  ASSERT_TRUE(disk.remountReadOnly());
  expectCleanFailure(test::run(disk.path(), {"a.png", "-c", "1"}), disk.path());
}

TEST(ReadOnlyPlace, RunAsAnotherUserLeavesTheOriginal) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody'";
  ChildSetup setup;
  setup.user = nobody->pw_uid;
  setup.group = nobody->pw_gid;
  const TempDir dir;
  dir.write("a.png", original());
  // Others may read and enter the directory, but not write into it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "a.png").c_str(), 0644), 0);
  if (test::run(dir.path(), {}, setup).exitCode != 0) {
    GTEST_SKIP() << "the user 'nobody' cannot run " << SQUASHLING_BINARY;
  }
  expectCleanFailure(test::run(dir.path(), {"a.png", "-c", "1"}, setup), dir.path());
}

TEST(ReadOnlyPlace, PermissionBitsLeaveTheOriginal) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  const TempDir dir;
  dir.write("a.png", original());
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const RunResult result = test::run(dir.path(), {"a.png", "-c", "1"});
  chmod(dir.path().c_str(), 0755);
  expectCleanFailure(result, dir.path());
}

}  // namespace
}  // namespace squashling
