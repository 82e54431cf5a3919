#include "driver/run.h"

namespace squashling {

// Placeholder until the driver lands.
int runDriver(int, char**) { return 0; }

}  // namespace squashling
