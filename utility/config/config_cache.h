#pragma once
// Loaded configuration files kept for the next load of the same file: a
// file whose bytes have not changed since it was last loaded through that
// path is not parsed again; its loaded form is shared.
#include "utility/config/config_data.h"

#include <string>

namespace utility {

// The image loaded from these bytes when the path was last loaded with the
// same ones (retained for the caller), else null.
ConfigImage* cachedConfigImage(const char* path, const std::string& bytes);

// Keeps the image (retained by the cache) as the one of the path and the
// bytes it was parsed from, in place of the path's earlier one.
void rememberConfigImage(const char* path, const std::string& bytes, ConfigImage* image);

// How many files have been parsed in this process.
unsigned long configFilesParsed();
void countConfigFileParsed();

}  // namespace utility
