// An owned POSIX file descriptor, closed when it goes out of scope. Used inside platform only.
#pragma once

#include <unistd.h>

namespace squashling {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now and reports whether the close (the last chance to see a write error) succeeded.
  bool closeChecked() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace squashling
