#include "platform/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/descriptor.h"
#include "platform/file_ops.h"
#include "platform/path_parts.h"
#include "platform/signal_cleanup.h"

namespace squashling {
namespace {

constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kNewFileMode = 0666;
constexpr size_t kCopyBufferBytes = 1 << 16;

// The process umask. Linux reports it in /proc without changing it; elsewhere it can only be
// read by setting it, which is done once, on the main thread, when no worker creates files.
mode_t processUmask() {
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, status)) {
      found = sscanf(line, "Umask: %o", &value) == 1;
    }
    fclose(status);
    if (found) return static_cast<mode_t>(value);
  }
  static const mode_t mask = [] {
    const mode_t previous = umask(022);
    umask(previous);
    return previous;
  }();
  return mask;
}

mode_t finalMode(const std::string& target) {
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) return info.st_mode & kPermissionBits;
  return kNewFileMode & ~processUmask() & kPermissionBits;
}

// Renames under a signal block so the slot never names a file that was moved away. Returns 0 or
// the errno of the failed rename.
int renameRegistered(TempFile& source, const std::string& target) {
  const SignalBlock block;
  if (rename(source.path().c_str(), target.c_str()) != 0) return errno;
  source.markMoved();
  return 0;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Copies the bytes of `from` into the existing file `to` and syncs it to the disk.
bool copyAndSync(const std::string& from, const std::string& to) {
  Descriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  Descriptor out(open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!in.valid() || !out.valid()) return false;
  std::array<char, kCopyBufferBytes> buffer;
  for (;;) {
    const ssize_t got = read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!writeAll(out.get(), buffer.data(), static_cast<size_t>(got))) return false;
  }
  return fsync(out.get()) == 0 && out.closeChecked();
}

}  // namespace

bool replaceFile(TempFile& source, const std::string& target) {
  const mode_t mode = finalMode(target);
  // A rename makes the new data visible at once; it must be on the disk before that happens, or
  // a crash could leave an empty target where a good file was.
  if (!syncFile(source.path()) || chmod(source.path().c_str(), mode) != 0) return false;
  const std::string directory = containingDirectory(target);
  const int renameError = renameRegistered(source, target);
  if (renameError == 0) {
    syncDirectory(directory);
    return true;
  }
  if (renameError != EXDEV) return false;

  TempFile copy(directory);
  if (!copy.created() || !copyAndSync(source.path(), copy.path())) return false;
  if (chmod(copy.path().c_str(), mode) != 0) return false;
  if (renameRegistered(copy, target) != 0) return false;
  syncDirectory(directory);
  source.remove();
  return true;
}

}  // namespace squashling
