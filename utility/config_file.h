#pragma once
// Opening configuration files.
#include <cstdio>

namespace utility {

// Opens a file for reading ("r"); null, with errno set, when it cannot be
// opened or is a directory.
FILE* openConfigFile(const char* path);

}  // namespace utility
