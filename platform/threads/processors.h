#pragma once
// How many processors the calling process may run on: those of its
// affinity mask (taskset, a container's cpuset), not all the machine has.

#include <cstddef>

namespace harvox::platform {

// At least 1.
size_t usableProcessors();

}  // namespace harvox::platform
