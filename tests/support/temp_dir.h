// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes out of scope.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace squashling::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `bytes` to a file in this directory and returns its path.
  std::filesystem::path write(const std::string& name, std::span<const uint8_t> bytes) const;
  // Names of the entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

}  // namespace squashling::test
