// Removes the program's temporary files when SIGINT, SIGTERM or SIGHUP ends the program.
//
// The handler may only use async-signal-safe calls, so it cannot touch std::string or the heap:
// each registered path is copied into a static buffer beforehand, and the handler just unlinks
// every buffer that is in use, restores the default action and raises the signal again, so the
// program still ends the way the signal asks (and its exit status says so).
#pragma once

#include <signal.h>

#include <string>

namespace squashling {

// Installs the handler; harmless to call more than once.
void installSignalCleanup();

// Registers a path for removal on a signal. Returns a slot number for unregisterCleanupPath, or
// -1 when every slot is taken or the path is too long for any system call (it could then not
// have been created either).
int registerCleanupPath(const std::string& path);

// Forgets the path of the slot (the file was moved away or deleted). -1 is ignored.
void unregisterCleanupPath(int slot);

// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread for good. Worker threads call it, so
// these signals always reach the main thread: a handler running on a worker would unlink the
// temporary file while the main thread, unaware, is creating (and not yet registering) it or
// reopening it by name to write the result, and the program would end with the file still there.
void keepCleanupSignalsOffThisThread();

// Holds SIGINT, SIGTERM and SIGHUP back for this object's lifetime on the calling thread, so a
// file is never created without being registered, nor renamed while it is still registered.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace squashling
