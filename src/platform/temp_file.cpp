/*
 * Creates a uniquely named empty file with mkstemp and registers it with the signal cleanup. The
 * destructor, remove and markMoved all end in forget, which frees the slot and clears the path, so
 * created() turns false and nothing is deleted twice.
 */
#include "platform/temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/file_ops.h"
#include "platform/signal_cleanup.h"

namespace squashling {

TempFile::TempFile(const std::string& directory) {
  std::string name = directory.empty() ? std::string(".") : directory;
  // "dir" becomes "dir/squashlingtempXXXXXX"; a directory already ending in '/' gets no second
  // one.
  if (name.back() != '/') name += '/';
  name += kTempFilePrefix;
  name += "XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');

  // No signal may end the program between the creation and the registration.
  const SignalBlock block;
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return;
  close(fd);
  path_.assign(buffer.data());
  cleanupSlot_ = registerCleanupPath(path_);
}

TempFile::~TempFile() {
  if (created()) deleteFile(path_);
  forget();
}

void TempFile::markMoved() { forget(); }

bool TempFile::remove() {
  const bool removed = !created() || deleteFile(path_);
  forget();
  return removed;
}

void TempFile::forget() {
  unregisterCleanupPath(cleanupSlot_);
  cleanupSlot_ = -1;
  path_.clear();
}

}  // namespace squashling
