// The program is stopped by a signal at many moments of a run over several files: while it
// starts and reads, during the trial search, while it writes a result and renames it. Whatever
// the moment, no file may be lost or left damaged: every input is byte for byte as it was or
// replaced by a smaller, complete PNG of the same pixels. SIGKILL may leave a temporary file
// behind (nothing can remove it); SIGINT and SIGTERM may not.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "faults/fault_support.h"

namespace squashling {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::FileSet;
using test::kRunLimit;
using test::TempDir;

// Kill delays in the first milliseconds hit the start-up and the reading of the first file.
constexpr int kEarlyDelaysMs[] = {0, 1, 3, 10, 30};

class SignalSweep : public ::testing::Test {
 protected:
  static const FileSet& files() {
    static const FileSet set(test::kBusySide, 1);
    return set;
  }

  static void SetUpTestSuite() {
    const TempDir dir;
    files().writeTo(dir);
    Child child(dir.path(), files().arguments(1));
    ASSERT_TRUE(child.waitFor(kRunLimit));
    fullRun_ = child.runTime();
    int replaced = 0;
    ASSERT_EQ(files().check(dir.path(), false, &replaced), "");
    ASSERT_EQ(replaced, 4) << "test pictures are broken: every file should shrink";
    std::cout << "[ sweep    ] one run over the files takes " << fullRun_.count() << " ms\n";
  }
  // The delays of a sweep: the early ones, then `points` evenly spread up to 10% past the
  // measured length of a whole run (so the last ones see a finished run as well).
  static std::vector<std::chrono::microseconds> delays(int points) {
    std::vector<std::chrono::microseconds> out;
    for (const int ms : kEarlyDelaysMs) out.emplace_back(std::chrono::milliseconds(ms));
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(fullRun_ * 11 / 10);
    for (int i = 1; i <= points; ++i) out.push_back(span * i / points);
    return out;
  }

  // What one stopped run left: how many results were in place, whether a temporary file was.
  struct Left {
    int results = 0;
    bool tempFile = false;
  };

  // Stops one run after `delay` with `signal` and checks the directory.
  static Left stopAndCheck(int signal, std::chrono::microseconds delay) {
    const TempDir dir;
    files().writeTo(dir);
    Child child(dir.path(), files().arguments(1));
    std::this_thread::sleep_for(delay);
    kill(child.pid(), signal);
    EXPECT_TRUE(child.waitFor(kRunLimit));
    expectStoppedBy(child.wait(), signal);
    Left left;
    EXPECT_EQ(files().check(dir.path(), signal == SIGKILL, &left.results), "");
    left.tempFile = test::hasTempFile(dir.path());
    return left;
  }

  // Stops a run with `signal` as soon as a temporary file exists and, with `withContent`, holds
  // bytes: the moment the encoder starts on a file, or the moment the result is being written
  // and renamed. False when the run ended before that was seen.
  static bool stopAtTempFile(int signal, bool withContent) {
    const TempDir dir;
    files().writeTo(dir);
    Child child(dir.path(), files().arguments(1));
    bool seen = false;
    while (!seen && !child.ended()) {
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (!test::isTempFileName(entry.path().filename().string())) continue;
        std::error_code gone;  // renamed or removed since it was listed
        const auto size = std::filesystem::file_size(entry.path(), gone);
        if (!withContent || (!gone && size > 0)) seen = true;
      }
      if (!seen) std::this_thread::sleep_for(100us);
    }
    kill(child.pid(), signal);
    EXPECT_TRUE(child.waitFor(kRunLimit));
    expectStoppedBy(child.wait(), signal);
    EXPECT_EQ(files().check(dir.path(), signal == SIGKILL), "");
    return seen;
  }

  // The signal ended the program, or the program had already finished well.
  static void expectStoppedBy(int status, int signal) {
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), signal);
    }
  }

  static void sweep(int signal, int points) {
    int runs = 0, withResults = 0, withTempFile = 0;
    for (const auto delay : delays(points)) {
      SCOPED_TRACE(testing::Message() << "signal " << signal << " after " << delay.count() << " us");
      const Left left = stopAndCheck(signal, delay);
      ++runs;
      withResults += left.results > 0 ? 1 : 0;
      withTempFile += left.tempFile ? 1 : 0;
      if (HasFatalFailure()) return;
    }
    std::cout << "[ sweep    ] signal " << signal << ": " << runs << " stop points, " << withResults
              << " after some results were in place, " << withTempFile
              << " left a temporary file\n";
  }

  static std::chrono::milliseconds fullRun_;
};

std::chrono::milliseconds SignalSweep::fullRun_{0};

TEST_F(SignalSweep, KillAtAnyMomentLosesNoFile) { sweep(SIGKILL, 20); }

TEST_F(SignalSweep, InterruptAtAnyMomentLeavesNoTemporaryFile) { sweep(SIGINT, 8); }

TEST_F(SignalSweep, TerminateAtAnyMomentLeavesNoTemporaryFile) { sweep(SIGTERM, 8); }

// The two short moments a time sweep may miss. Polling can miss them too, on a busy machine: a
// run in which the moment was not seen is tried again, and never counts as a failure.
TEST_F(SignalSweep, SignalWhileAResultIsWrittenLosesNoFile) {
  constexpr int kTries = 3;
  for (const int signal : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
    for (const bool withContent : {false, true}) {
      SCOPED_TRACE(testing::Message() << "signal " << signal << (withContent ? " at the write" : " at the start"));
      bool seen = false;
      for (int t = 0; t < kTries && !seen && !HasFailure(); ++t) seen = stopAtTempFile(signal, withContent);
      if (!seen) std::cout << "[ sweep    ] moment not seen for signal " << signal << "\n";
    }
  }
}

}  // namespace
}  // namespace squashling
