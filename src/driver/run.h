// The command-line program: arguments in, exit status out.
#pragma once

namespace squashling {

inline constexpr int kExitOk = 0;           // usage shown, or every file went well
inline constexpr int kExitNoInput = 1;      // no input file was found at all
inline constexpr int kExitSomeFailed = 2;   // a file failed, or a word found nothing

// Runs the program on the given command line; returns the process exit status.
int runDriver(int argc, char** argv);

}  // namespace squashling
