#pragma once
// Files that a process running as root may take instructions from.
//
// The registry store and the configuration files name programs that the
// service starts. A root process only trusts such a file when it belongs to
// root and no other user can write to it: not the owner of a foreign file,
// not the members of a non-root group, not everybody.
#include <sys/stat.h>
#include <sys/types.h>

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

// True when the process takes settings only from trusted files: it runs as
// root, or the service control started it (HARVOX_SERVICE_NAME is set), so
// it acts for every user of the machine.
bool checksSettingFiles();

// True when the open file and every folder of its real path up to '/' pass
// for a process that checks its setting files (always true for others):
// each belongs to root or to the process's effective user and passes the
// write rule of trustedByRoot. A folder that others may write counts only
// when it is sticky and belongs to root or that user (as /tmp): nobody else
// can then rename or remove what lies in it. On false, errno is EACCES (or
// the failing call's error).
bool mayTrustFileAndFolders(int descriptor, const char* path);

// Opens a file that settings name, for reading, close-on-exec: a regular
// file (never a device, a FIFO or a folder, which is never opened at all)
// of at most maxBytes bytes that mayTrustFileAndFolders accepts. The
// descriptor, or -1 with errno: ENOENT and the like when it cannot be
// opened, EISDIR a folder, ENODEV another kind of file, EFBIG a file over
// the bound, EPERM one the process must not trust.
int openSettingFile(const char* path, off_t maxBytes);

}  // namespace harvox::platform
