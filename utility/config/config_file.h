#pragma once
// Opening configuration files.
#include <cstdio>

#include "platform/files/trusted_file.h"

namespace utility {

// The largest file that configuration reading opens.
using harvox::platform::kSettingFileLimit;

// Opens a file for reading: null, with errno set, when it cannot be opened
// or is a folder (ENOENT, EISDIR...), or when it is refused: not a regular
// file (ENODEV), larger than kSettingFileLimit (EFBIG), or, in a process
// that checks its setting files, not trusted together with the folders
// above it (EPERM; platform/files/trusted_file.h). A refusal is logged once per
// path and process.
FILE* openConfigFile(const char* path);

}  // namespace utility
