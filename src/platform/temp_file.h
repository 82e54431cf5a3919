// A temporary file of our own, created exclusively beside its final place and removed on every
// path that does not move it there: by the destructor, or by the signal cleanup when the program
// is interrupted.
#pragma once

#include <string>

namespace squashling {

inline constexpr char kTempFilePrefix[] = "squashlingtemp";

class TempFile {
 public:
  // Creates a new, empty file "squashlingtempXXXXXX" (random suffix, O_CREAT | O_EXCL, mode
  // 0600) in `directory` ("" or "." for the current one). Check created() afterwards.
  explicit TempFile(const std::string& directory);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool created() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // The file was renamed away: nothing is left to remove.
  void markMoved();

  // Deletes the file now; false when that failed (the destructor does not try again).
  bool remove();

 private:
  void forget();

  std::string path_;
  int cleanupSlot_ = -1;
};

}  // namespace squashling
