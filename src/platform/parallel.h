// The parallel-loop facility and the program's one lock, on OpenMP.
#pragma once

#include <functional>

namespace squashling {

// Runs body(i) for every i in [0, count) on `threads` threads; each thread takes one contiguous
// block of indices. Nested calls (a body that itself calls parallelFor) run in parallel too.
// `body` must not throw.
void parallelFor(int count, int threads, const std::function<void(int)>& body);

// Runs `section` under the program's single lock: no two sections ever overlap.
void runLocked(const std::function<void()>& section);

// Number of processors available to this process.
int processorCount();

}  // namespace squashling
