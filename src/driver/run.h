// The command-line program: arguments in, exit status out.
#pragma once

namespace squashling {

// Runs the program on the given command line; returns the process exit status.
int runDriver(int argc, char** argv);

}  // namespace squashling
