// Two runs work on the same folder at the same time, started together or one after the other
// has got going. Each has temporary files of its own, so both finish, every file ends as its
// original or a smaller complete PNG of the same pixels, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "faults/fault_support.h"

namespace squashling {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::FileSet;
using test::kRunLimit;
using test::TempDir;

TEST(ConcurrentRuns, TwoRunsOnOneFolderBothFinishWithValidFiles) {
  const FileSet files(test::kBusySide, 11);
  for (const auto stagger : {0ms, 150ms, 400ms}) {
    SCOPED_TRACE(testing::Message() << "second run " << stagger.count() << " ms later");
    const TempDir dir;
    files.writeTo(dir);
    Child first(dir.path(), files.arguments(1));
    std::this_thread::sleep_for(stagger);
    Child second(dir.path(), files.arguments(1));
    for (Child* child : {&first, &second}) {
      ASSERT_TRUE(child->waitFor(kRunLimit));
      const int status = child->wait();
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      // Every file goes well; a lost race may only end in the clean failure of that file.
      if (WEXITSTATUS(status) != 0) {
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(child->output().find("Failed to"), std::string::npos) << child->output();
      }
      EXPECT_EQ(child->errorOutput(), "");
    }
    int replaced = 0;
    EXPECT_EQ(files.check(dir.path(), false, &replaced), "");
    EXPECT_EQ(replaced, 4);  // whichever run came first, every file shrank
  }
}

}  // namespace
}  // namespace squashling
