// The parallel-loop facility and the program's one lock, on OpenMP.
#pragma once

#include <functional>

namespace squashling {

// How parallelFor hands out the indices.
enum class ParallelSchedule {
  kContiguous,  // each thread takes one contiguous block of indices, fixed in advance
  kOneAtATime,  // a thread that is free takes the next index (for work of uneven size)
};

// Runs body(i) for every i in [0, count) on `threads` threads. Nested calls (a body that itself
// calls parallelFor) run in parallel too. Every thread but the caller keeps SIGINT, SIGTERM and
// SIGHUP blocked, so use this for every parallel loop of the program. `body` must not throw.
void parallelFor(int count, int threads, const std::function<void(int)>& body,
                 ParallelSchedule schedule = ParallelSchedule::kContiguous);

// Runs `section` under the program's single lock: no two sections ever overlap.
void runLocked(const std::function<void()>& section);

// Number of processors available to this process.
int processorCount();

}  // namespace squashling
