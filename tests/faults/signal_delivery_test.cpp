// SIGINT, SIGTERM and SIGHUP must reach the main thread only. Its handler unlinks the temporary
// file and ends the program; run on a worker thread instead, it raced the main thread, which
// could meanwhile create a temporary file not yet registered, or reopen the unlinked one by name
// to write the result, and a temporary file stayed behind (3 runs in 100 over 300 small files,
// stopped at random moments with SIGTERM, before worker threads blocked these signals).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/parallel.h"

namespace squashling {
namespace {

bool cleanupSignalsBlocked() {
  sigset_t set;
  pthread_sigmask(SIG_BLOCK, nullptr, &set);
  return sigismember(&set, SIGINT) == 1 && sigismember(&set, SIGTERM) == 1 &&
         sigismember(&set, SIGHUP) == 1;
}

// For every thread that ran a body: whether it had the cleanup signals blocked.
using ThreadMasks = std::map<pthread_t, bool>;

void record(ThreadMasks& masks) {
  const bool blocked = cleanupSignalsBlocked();
  runLocked([&] { masks[pthread_self()] = blocked; });
  // Long enough that every thread of the team gets its share of the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(SignalDelivery, WorkerThreadsNeverTakeTheCleanupSignals) {
  ASSERT_FALSE(cleanupSignalsBlocked()) << "the test must start with the signals deliverable";
  ThreadMasks masks;
  constexpr int kThreads = 4;
  // A plain loop, then a nested one as the trial search and Zopfli's blocks make.
  parallelFor(2 * kThreads, kThreads, [&](int) { record(masks); });
  parallelFor(2, 2, [&](int) { parallelFor(2 * kThreads, kThreads, [&](int) { record(masks); }); });
  parallelFor(2, 2, [&](int) {
    parallelFor(
        2 * kThreads, kThreads, [&](int) { record(masks); }, ParallelSchedule::kOneAtATime);
  });

  ASSERT_GT(masks.size(), 1u) << "the parallel loop ran on one thread only";
  for (const auto& [thread, blocked] : masks) {
    if (pthread_equal(thread, pthread_self())) {
      EXPECT_FALSE(blocked) << "the calling thread must still take the signals";
    } else {
      EXPECT_TRUE(blocked) << "a worker thread takes the cleanup signals";
    }
  }
  EXPECT_FALSE(cleanupSignalsBlocked());
}

}  // namespace
}  // namespace squashling
