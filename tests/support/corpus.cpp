/*
 * Finds the shared test image corpus and lists its files. corpusDir settles the root once per
 * call: the environment variable if it is set and non-empty, otherwise a shared/corpus folder
 * beside the parent of the source directory. corpusFiles walks that root recursively, filters by
 * parent folder and extension, and sorts the result.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace squashling::test {

std::filesystem::path corpusDir() {
  // A set but non-directory override gives an empty path rather than falling back to the sibling
  // folder.
  if (const char* env = std::getenv("SQUASHLING_CORPUS"); env != nullptr && *env != '\0') {
    return std::filesystem::is_directory(env) ? std::filesystem::path(env) : std::filesystem::path();
  }
  const std::filesystem::path beside =
      std::filesystem::path(SQUASHLING_SOURCE_DIR).parent_path() / "shared" / "corpus";
  return std::filesystem::is_directory(beside) ? beside : std::filesystem::path();
}

std::vector<std::filesystem::path> corpusFiles(const std::vector<std::string>& extensions,
                                               bool includeBroken) {
  std::vector<std::filesystem::path> files;
  const auto root = corpusDir();
  if (root.empty()) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Only files whose immediate parent is named broken count; deeper folders under it do not.
    const bool broken = entry.path().parent_path().filename() == "broken";
    if (broken && !includeBroken) continue;
    std::string ext = entry.path().extension().string();
    // Lower-cased so that ".PNG" matches ".png".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) {
      files.push_back(entry.path());
    }
  }
  // Sorted so test order does not depend on directory iteration order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace squashling::test
