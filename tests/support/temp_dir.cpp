/*
 * Creates a uniquely named directory under the system temporary directory with mkdtemp and removes
 * it with everything in it on destruction. The destructor uses only error-code overloads, so
 * cleanup never throws. write and entries work on the path stored at construction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace squashling::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "squashling-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place in the string's buffer, so pattern holds the
  // created name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have made a directory read-only; give permissions back so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  // Errors are swallowed into ignored, so a directory that cannot be fully removed is left behind
  // silently.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, std::span<const uint8_t> bytes) const {
  const auto file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

// Lists only direct children; sorting makes the result independent of the file system's iteration
// order.
std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace squashling::test
