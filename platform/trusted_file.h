#pragma once
// Files that a process running as root may take instructions from.
//
// The registry store and the configuration files name programs that the
// service starts. A root process only trusts such a file when it belongs to
// root and no other user can write to it: not the owner of a foreign file,
// not the members of a non-root group, not everybody.
#include <sys/stat.h>

namespace harvox::platform {

// True when the process runs with root's effective user id.
bool runningAsRoot();

// True when a root process may trust a file or folder with this status:
// owned by root, not writable by others, and not writable by its group
// unless that group is root's.
bool trustedByRoot(const struct stat& status);

// True unless the process runs as root and the open file fails
// trustedByRoot. On false, errno is EACCES (or fstat's error).
bool mayTrustDescriptor(int descriptor);

// The same for a path (a folder, say): false with errno EACCES when a root
// process must not trust it; an absent path is not this test's concern and
// passes.
bool mayTrustPath(const char* path);

}  // namespace harvox::platform
