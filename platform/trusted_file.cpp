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
    return (status.st_mode & S_IWGRP) == 0 || status.st_gid == 0;
}

bool mayTrustDescriptor(int descriptor)
{
    if (!runningAsRoot()) {
        return true;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    if (!trustedByRoot(status)) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool mayTrustPath(const char* path)
{
    if (!runningAsRoot()) {
        return true;
    }
    struct stat status;
    if (stat(path, &status) != 0) {
        return true;
    }
    if (!trustedByRoot(status)) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace harvox::platform
