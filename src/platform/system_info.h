// Facts about the machine the program runs on.
#pragma once

#include <cstdint>

namespace squashling {

// Total physical memory in bytes, or 0 when the system does not say.
uint64_t physicalMemoryBytes();

}  // namespace squashling
