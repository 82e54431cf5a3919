// Lists the entries of one directory whose names match a wildcard pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace squashling {

// True when `name` matches `pattern` as a whole: '*' stands for any run of characters (also
// none), '?' for exactly one character, every other character for itself (byte for byte, so
// matching is case-sensitive as POSIX file names are).
bool matchesWildcard(std::string_view pattern, std::string_view name);

// The names (without directory) of the entries of `directory` that match `namePattern`, in
// byte-wise sorted order so a run is repeatable whatever order the file system keeps. Entries of
// every kind are listed; "." and ".." never are. `directory` "" means the current directory.
// Empty when nothing matches or the directory cannot be read.
std::vector<std::string> listMatchingEntries(const std::string& directory,
                                             std::string_view namePattern);

}  // namespace squashling
