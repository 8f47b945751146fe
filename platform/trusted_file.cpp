/*
 * Judges a file by its owner and mode bits. A process without root's effective user id passes both
 * mayTrust checks before any status is read.
 */
#include "platform/trusted_file.h"

#include <errno.h>
#include <unistd.h>

namespace harvox::platform {

bool runningAsRoot()
{
    return geteuid() == 0;
}

bool trustedByRoot(const struct stat& status)
{
    if (status.st_uid != 0 || (status.st_mode & S_IWOTH) != 0) {
        return false;
    }
    // With group write set, the group decides: mode 0664 passes for group 0 and fails for group
    // 100.
    return (status.st_mode & S_IWGRP) == 0 || status.st_gid == 0;
}

namespace {

// trustedByRoot, with errno EACCES when false.
bool checkTrusted(const struct stat& status)
{
    if (!trustedByRoot(status)) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

bool mayTrustDescriptor(int descriptor)
{
    struct stat status;
    return !runningAsRoot() || (fstat(descriptor, &status) == 0 && checkTrusted(status));
}

bool mayTrustPath(const char* path)
{
    struct stat status;
    return !runningAsRoot() || stat(path, &status) != 0 || checkTrusted(status);
}

}  // namespace harvox::platform
