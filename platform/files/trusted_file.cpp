#include "platform/files/trusted_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/files/checked_file.h"

namespace harvox::platform {

bool runningAsRoot()
{
    return geteuid() == 0;
}

namespace {

// Nobody but the owner, and root's group, may write it.
bool writableOnlyByOwner(const struct stat& status)
{
    return (status.st_mode & S_IWOTH) == 0 && ((status.st_mode & S_IWGRP) == 0 || status.st_gid == 0);
}

bool ownedByRootOrSelf(const struct stat& status)
{
    return status.st_uid == 0 || status.st_uid == geteuid();
}

// trustedByRoot, with errno EACCES when false.
bool checkTrusted(const struct stat& status)
{
    if (!trustedByRoot(status)) {
        errno = EACCES;
        return false;
    }
    return true;
}

// True when something lies at the path, whatever the folders above it are.
bool nameExists(const char* path)
{
    std::string name;
    const Descriptor folder(openFolderOf(path, FolderRule::any, &name, nullptr, false));
    struct stat status;
    return folder.valid() && fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool trustedByRoot(const struct stat& status)
{
    return status.st_uid == 0 && writableOnlyByOwner(status);
}

bool mayTrustPath(const char* path)
{
    struct stat status;
    return !runningAsRoot() || stat(path, &status) != 0 || checkTrusted(status);
}

bool checksSettingFiles()
{
    return runningAsRoot() || getenv("HARVOX_SERVICE_NAME") != nullptr;
}

bool trustedBySelf(const struct stat& status)
{
    return ownedByRootOrSelf(status) && writableOnlyByOwner(status);
}

bool folderTrustedBySelf(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && ownedByRootOrSelf(status) &&
           (writableOnlyByOwner(status) || (status.st_mode & S_ISVTX) != 0);
}

int openSettingFile(const char* path, off_t maxBytes, int access)
{
    std::string name;
    FolderRefusal refusal;
    const Descriptor folder(openFolderOf(path, settingFolderRule(), &name, &refusal));
    if (!folder.valid()) {
        if (!refusal.reason.empty()) {
            // A file that is not there is not refused: it is missing.
            errno = nameExists(path) ? EPERM : ENOENT;
        }
        return -1;
    }
    FileCheck check;
    check.trustedOwner = checksSettingFiles();
    check.maxBytes = maxBytes;
    const int descriptor = openCheckedAt(folder.get(), name, access, check);
    if (descriptor < 0 && errno == ELOOP) {
        errno = EPERM;  // made a link since the walk looked at it
    }
    return descriptor;
}

}  // namespace harvox::platform
