#include "platform/parallel.h"

#include <omp.h>

#include "platform/signal_cleanup.h"

namespace squashling {
namespace {

// Trials run on one level of threads, and Zopfli spreads its blocks over a second one.
constexpr int kMaxActiveLevels = 2;

}  // namespace

void parallelFor(int count, int threads, const std::function<void(int)>& body,
                 ParallelSchedule schedule) {
  if (count <= 0) return;
  omp_set_max_active_levels(kMaxActiveLevels);
#pragma omp parallel num_threads(threads)
  {
    // Thread 0 is the caller itself; every other one is a worker, and stays one (the pool keeps
    // its threads, and threads of nested teams inherit the blocked mask).
    if (omp_get_thread_num() != 0) keepCleanupSignalsOffThisThread();
    if (schedule == ParallelSchedule::kContiguous) {
#pragma omp for schedule(static)
      for (int i = 0; i < count; ++i) body(i);
    } else {
#pragma omp for schedule(dynamic, 1)
      for (int i = 0; i < count; ++i) body(i);
    }
  }
}

void runLocked(const std::function<void()>& section) {
#pragma omp critical(squashling_global_lock)
  section();
}

int processorCount() { return omp_get_num_procs(); }

}  // namespace squashling
