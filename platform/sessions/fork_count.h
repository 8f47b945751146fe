#pragma once
// How many processes and threads the machine has made since it started:
// the "processes" line of /proc/stat. It only grows, so an unchanged count
// says that no process was made meanwhile, however many ended.
#include <cstdint>

namespace harvox::platform {

// The count now, or 0 when it cannot be read.
uint64_t forksSinceBoot();

}  // namespace harvox::platform
