// A warning for the user that is not part of a file's progress line.
#pragma once

namespace squashling {

// Writes "squashling: <message>" as one line on standard error. Safe to call from any thread.
void showWarning(const char* message);

}  // namespace squashling
