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

struct FolderRefusal;

// True when the process runs with root's effective user id.
bool runningAsRoot();

// True when a root process may trust a file or folder with this status:
// owned by root, not writable by others, and not writable by its group
// unless that group is root's.
bool trustedByRoot(const struct stat& status);

// True when the process takes settings only from trusted files: it runs as
// root, or the service control started it (HARVOX_SERVICE_NAME is set), so
// it acts for every user of the machine.
bool checksSettingFiles();

// True when a process that checks its setting files may trust a file with
// this status: it belongs to root or to the process's effective user, and
// passes the write rule of trustedByRoot.
bool trustedBySelf(const struct stat& status);

// The same for a folder: a folder that others may write counts only when it
// is sticky and belongs to root or that user (as /tmp): nobody else can then
// rename or remove what lies in it.
bool folderTrustedBySelf(const struct stat& status);

// The largest setting file that the programs read: configuration texts and
// the files that settings name (the driver's idle images, say).
constexpr long kSettingFileLimit = 16L * 1024 * 1024;

// Opens a file that settings name, for reading (or with access O_RDWR),
// close-on-exec, as checked_file.h opens files: never through a link that
// another user may have made, never as a controlling terminal, never
// waiting. A regular file (never a device, a FIFO or a folder, which is
// not opened at all when it is seen to be one) of at most maxBytes bytes.
// A process that checks its setting files (checksSettingFiles) also needs
// the file to pass trustedBySelf and its folder and every folder above it
// folderTrustedBySelf, and follows a link only when it belongs to root or
// its user and lies in such a folder. The descriptor, or -1 with errno:
// ENOENT and the like when it cannot be opened, EISDIR a folder, ENODEV
// another kind of file, EFBIG a file over the bound (negative maxBytes: any
// size), EPERM one the process must not trust (or a link where it may not
// follow one), and then refusal says which folder, link or file and why.
// A program that the process starts is opened so too, and started from the
// descriptor.
int openSettingFile(const char* path, off_t maxBytes, int access = 0, FolderRefusal* refusal = nullptr);

// Opens a setting file that is then written from its start (O_RDWR),
// as openSettingFile opens one, but never through a link at its own name,
// and only a file without other names; a missing one is made (mode 0644,
// less the umask). Emptied once it passed. The descriptor, or -1 with errno
// as openSettingFile gives it (ELOOP: a link at the name).
int openNewSettingFile(const char* path);

}  // namespace harvox::platform
