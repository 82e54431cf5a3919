// Runs the built program as a child process for end-to-end tests: fork, a few adjustments in the
// child (umask, resource limits, another user), exec of SQUASHLING_BINARY in a given directory,
// with standard output and standard error caught in files of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_file.h"
#include "support/temp_dir.h"

namespace squashling::test {

inline constexpr mode_t kChildUmask = 027;

// What the child changes about itself between fork and exec. Limits of 0 leave a limit alone.
struct ChildSetup {
  // RLIMIT_FSIZE in bytes: a write past it fails with EFBIG (SIGXFSZ is ignored in the child).
  rlim_t fileSizeLimit = 0;
  // RLIMIT_AS in bytes: an allocation past it fails instead of waking the OOM killer.
  rlim_t addressSpaceLimit = 0;
  // Run as this user and group (needs root); nullopt keeps the test's own.
  std::optional<uid_t> user;
  std::optional<gid_t> group;
};

// One run of the program in `workDir`. The destructor kills a program that is still running.
class Child {
 public:
  Child(const std::filesystem::path& workDir, const std::vector<std::string>& args,
        const ChildSetup& setup = {}) {
    // Everything the child needs is prepared before the fork: afterwards it only makes system
    // calls.
    const std::string outPath = (outputDir_ / "stdout").string();
    const std::string errPath = (outputDir_ / "stderr").string();
    std::vector<char*> argv{const_cast<char*>(SQUASHLING_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      umask(kChildUmask);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
          chdir(workDir.c_str()) != 0 || !applySetup(setup)) {
        _exit(kSetupFailed);
      }
      execv(SQUASHLING_BINARY, argv.data());
      _exit(kSetupFailed);
    }
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Exit status of the child when fork, the set-up or exec failed.
  static constexpr int kSetupFailed = 127;

  pid_t pid() const { return pid_; }

  // True when the program has ended (without waiting for it).
  bool ended() {
    if (!waited_) reap(WNOHANG);
    return waited_;
  }
  // The raw wait status.
  int wait() {
    if (!waited_) reap(0);
    return status_;
  }
  // Waits at most `limit`; a program still running then is killed with SIGKILL and false is
  // returned.
  bool waitFor(std::chrono::milliseconds limit) {
    const auto deadline = started_ + limit;
    while (!ended()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        wait();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // From the start to the moment the end was seen; valid once the program has ended.
  std::chrono::milliseconds runTime() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_);
  }
  // Peak resident memory of the program in KiB; valid once the program has ended.
  long peakMemoryKib() const { return usage_.ru_maxrss; }

  std::string output() const { return readText(outputDir_ / "stdout"); }
  std::string errorOutput() const { return readText(outputDir_ / "stderr"); }

 private:
  static bool applySetup(const ChildSetup& setup) {
    // The program starts as from a shell prompt, whatever the test runner ignores or blocks:
    // an inherited SIG_IGN would make the program keep ignoring SIGINT, SIGTERM or SIGHUP.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return false;
    if (setup.fileSizeLimit != 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    }
    if (setup.addressSpaceLimit != 0) {
      const rlimit limit{setup.addressSpaceLimit, setup.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
    }
    if (setup.group && setgid(*setup.group) != 0) return false;
    if (setup.user && setuid(*setup.user) != 0) return false;
    return true;
  }

  void reap(int options) {
    if (wait4(pid_, &status_, options, &usage_) == pid_) {
      waited_ = true;
      ended_ = std::chrono::steady_clock::now();
    }
  }

  static std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir outputDir_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = 0;
  rusage usage_{};
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point ended_;
};

struct RunResult {
  int exitCode = -1;  // -1 when a signal ended the program
  std::string out;
};

inline RunResult run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     const ChildSetup& setup = {}) {
  Child child(dir, args, setup);
  const int status = child.wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.output()};
}

inline bool isTempFileName(const std::string& name) { return name.rfind(kTempFilePrefix, 0) == 0; }

inline bool hasTempFile(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (isTempFileName(entry.path().filename().string())) return true;
  }
  return false;
}

}  // namespace squashling::test
