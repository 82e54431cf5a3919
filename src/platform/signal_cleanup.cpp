#include "platform/signal_cleanup.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace squashling {
namespace {

// The temporary result file and, while a move across file systems copies it, the copy.
constexpr int kSlotCount = 2;
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The flag is a lock-free atomic: safe in a handler, and its release/acquire order makes the
// handler (possibly on another thread) see the whole path once it sees the flag.
static_assert(std::atomic<bool>::is_always_lock_free);

struct Slot {
  std::atomic<bool> inUse{false};
  char path[PATH_MAX] = {};  // a longer path cannot be opened or created by any system call
};

std::array<Slot, kSlotCount> slots;
bool installed = false;

void removeRegisteredFiles(int signalNumber) {
  for (Slot& slot : slots) {
    if (slot.inUse.load(std::memory_order_acquire)) unlink(slot.path);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

sigset_t handledSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kHandledSignals) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

void installSignalCleanup() {
  if (installed) return;
  struct sigaction action {};
  action.sa_handler = removeRegisteredFiles;
  action.sa_mask = handledSignalSet();  // one cleanup at a time
  for (const int signalNumber : kHandledSignals) {
    struct sigaction previous {};
    // A signal that was ignored when we started (nohup, background jobs) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
  installed = true;
}

int registerCleanupPath(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    Slot& slot = slots[static_cast<size_t>(i)];
    if (slot.inUse.load(std::memory_order_relaxed)) continue;
    memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.inUse.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregisterCleanupPath(int slot) {
  if (slot >= 0 && slot < kSlotCount) {
    slots[static_cast<size_t>(slot)].inUse.store(false, std::memory_order_release);
  }
}

void keepCleanupSignalsOffThisThread() {
  const sigset_t set = handledSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalBlock::SignalBlock() {
  const sigset_t set = handledSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalBlock::~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace squashling
