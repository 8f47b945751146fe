#include "platform/files/trusted_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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

// Every folder above the real path passes (see mayTrustFileAndFolders).
bool foldersAreTrusted(std::string path)
{
    while (path.size() > 1) {
        const size_t slash = path.find_last_of('/');
        path.erase(slash == 0 ? 1 : slash);
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            return false;
        }
        const bool sticky = (status.st_mode & S_ISVTX) != 0;
        if (!S_ISDIR(status.st_mode) || !ownedByRootOrSelf(status) || (!writableOnlyByOwner(status) && !sticky)) {
            errno = EACCES;
            return false;
        }
    }
    return true;
}

}  // namespace

bool trustedByRoot(const struct stat& status)
{
    return status.st_uid == 0 && writableOnlyByOwner(status);
}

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

bool checksSettingFiles()
{
    return runningAsRoot() || getenv("HARVOX_SERVICE_NAME") != nullptr;
}

bool mayTrustFileAndFolders(int descriptor, const char* path)
{
    if (!checksSettingFiles()) {
        return true;
    }
    struct stat opened;
    if (fstat(descriptor, &opened) != 0) {
        return false;
    }
    if (!ownedByRootOrSelf(opened) || !writableOnlyByOwner(opened)) {
        errno = EACCES;
        return false;
    }
    // The folders of the file that was opened: its real path must still
    // name it.
    char real[PATH_MAX];
    struct stat named;
    if (realpath(path, real) == nullptr || stat(real, &named) != 0) {
        return false;
    }
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        errno = EACCES;
        return false;
    }
    return foldersAreTrusted(real);
}

int openSettingFile(const char* path, off_t maxBytes)
{
    // Looked at before it is opened: opening a device may already do
    // something (a serial line raises its control lines).
    struct stat named;
    if (stat(path, &named) != 0) {
        return -1;
    }
    if (!S_ISREG(named.st_mode)) {
        errno = S_ISDIR(named.st_mode) ? EISDIR : ENODEV;
        return -1;
    }
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return -1;
    }
    struct stat opened;
    int error = 0;
    if (fstat(descriptor, &opened) != 0) {
        error = errno;
    } else if (!S_ISREG(opened.st_mode)) {
        error = ENODEV;  // replaced since it was looked at
    } else if (opened.st_size > maxBytes) {
        error = EFBIG;
    } else if (!mayTrustFileAndFolders(descriptor, path)) {
        error = errno == EACCES ? EPERM : errno;
    } else if (fcntl(descriptor, F_SETFL, 0) != 0) {
        error = errno;
    }
    if (error != 0) {
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

}  // namespace harvox::platform
