// A piece of work for a second thread, for the clustering's stages that can overlap without
// changing any result.
#pragma once

#include <exception>
#include <functional>
#include <system_error>
#include <thread>

namespace squashling::clustering {

// Work for a second thread. join() waits for it and rethrows what it threw; when no thread can
// be started, the work runs inside join() instead, with the same result.
class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { runCatching(); });
    } catch (const std::system_error&) {
      // no thread to be had: join() runs the work
    }
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  ~BackgroundTask() {
    if (thread_.joinable()) thread_.join();
  }

  void join() {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      runCatching();
    }
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void runCatching() {
    try {
      work_();
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  std::function<void()> work_;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace squashling::clustering
