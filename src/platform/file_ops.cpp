/*
 * Answers questions about single paths and makes small changes, each through one system call or a
 * descriptor that Descriptor closes on return. Size and readability stat the descriptor actually
 * opened, not the name, so both describe the same file; pathExists uses lstat, so a dangling link
 * counts. syncFile and syncDirectory open read-only only to fsync.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"

namespace squashling {

// O_NONBLOCK: opening a named pipe must not wait for a writer.
uint64_t fileSize(const std::string& path) {
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  // A directory opens read-only but fails S_ISREG, so it reports 0, the same as a missing file.
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

bool isReadableFile(const std::string& path) {
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  return fd.valid() && fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Links are followed on both sides, so a symbolic link and its target count as one file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool deleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool syncFile(const std::string& path) {
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() && fsync(fd.get()) == 0;
}

void syncDirectory(const std::string& directory) {
  const Descriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

}  // namespace squashling
