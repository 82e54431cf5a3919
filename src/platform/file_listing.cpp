#include "platform/file_listing.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace squashling {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool isDotEntry(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

bool matchesWildcard(std::string_view pattern, std::string_view name) {
  // Greedy matching with backtracking to the last '*': linear in practice and never recursive,
  // so a pattern full of stars cannot blow up.
  size_t p = 0;
  size_t n = 0;
  size_t starAt = std::string_view::npos;  // position of the last '*' seen in the pattern
  size_t starName = 0;                     // where in the name that '*' currently ends
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> listMatchingEntries(const std::string& directory,
                                             std::string_view namePattern) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (!isDotEntry(name) && matchesWildcard(namePattern, name)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace squashling
