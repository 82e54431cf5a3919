// Moves a finished temporary file over its target.
#pragma once

#include <string>

#include "platform/temp_file.h"

namespace squashling {

// Puts the contents of `source` at `target`, replacing whatever file is there, and reports
// whether that succeeded. The file first gets its final permission bits: those of the file it
// replaces, or 0666 less the umask for a new file. A rename does it in one atomic step; only when
// the two lie on different file systems is the data copied, into a second temporary file beside
// the target that is then renamed over it, and `source` is deleted only after that succeeded.
// The target's directory is synced afterwards. On failure the target is untouched and `source`
// still exists (its owner removes it).
bool replaceFile(TempFile& source, const std::string& target);

}  // namespace squashling
