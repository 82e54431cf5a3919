// Small queries and changes on single files.
#pragma once

#include <cstdint>
#include <string>

namespace squashling {

// Size in bytes of the regular file at `path`; 0 when it cannot be opened or is no regular file.
uint64_t fileSize(const std::string& path);

// True when `path` is a regular file that can be opened for reading. Directories, pipes and
// devices are not: a reader would fail on them, wait for a writer, or never reach an end.
bool isReadableFile(const std::string& path);

// True when something (a file, a directory, even a dangling symbolic link) has this name.
bool pathExists(const std::string& path);

// True when both paths name one existing file (the same device and inode, links followed).
bool sameFile(const std::string& a, const std::string& b);

// Removes the file; false when that failed (a file that is already gone counts as failure).
bool deleteFile(const std::string& path);

// Forces the data of the file at `path` to the disk; false when that failed.
bool syncFile(const std::string& path);

// Forces the directory's entries (a rename into it) to the disk; failures are ignored, since
// some file systems cannot sync a directory and the rename itself has already happened.
void syncDirectory(const std::string& directory);

}  // namespace squashling
