// Splitting a path into its directory part and its file name. Only '/' separates directories:
// on POSIX systems a backslash is an ordinary character of a file name.
#pragma once

#include <string>
#include <string_view>

namespace squashling {

inline constexpr char kPathSeparator = '/';

// The characters up to and including the last '/', or "" when there is none.
inline std::string directoryPart(std::string_view path) {
  const size_t slash = path.rfind(kPathSeparator);
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// The characters after the last '/', or the whole path when there is none.
inline std::string namePart(std::string_view path) {
  const size_t slash = path.rfind(kPathSeparator);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The directory that holds `path`, usable for opening: "." when the path has no directory part.
inline std::string containingDirectory(std::string_view path) {
  const std::string dir = directoryPart(path);
  return dir.empty() ? std::string(".") : dir;
}

}  // namespace squashling
