#pragma once
// The process's limit of open descriptors.
#include <cstddef>

namespace harvox::platform {

// Raises the soft limit of open descriptors to the hard limit, as servers
// do at start (the common soft limit of 1024 is far below what a server of
// many connections needs). Returns the soft limit in force afterwards, or 0
// when it cannot be read or has no bound.
size_t raiseDescriptorLimit();

}  // namespace harvox::platform
