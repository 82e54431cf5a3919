#include "platform/warning.h"

#include <stdio.h>

namespace squashling {

void showWarning(const char* message) {
  // One call, so lines from two threads never interleave within a line.
  fprintf(stderr, "squashling: %s\n", message);
}

}  // namespace squashling
