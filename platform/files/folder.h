#pragma once
// Folders the layer keeps its files in (registry store, pipes, service
// control sockets).
#include <sys/types.h>

#include <string>

namespace harvox::platform {

// Makes the folder and any missing parents with the given mode (the umask
// applies). 0 when it exists afterwards, else the errno value.
int makeFolders(const std::string& path, mode_t mode);

}  // namespace harvox::platform
