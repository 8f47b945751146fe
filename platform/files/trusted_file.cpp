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

namespace {

// How a setting file is opened.
struct SettingOpen {
    off_t maxBytes;
    int access;
    bool followLast;  // a link at the file's own name is followed as the rule allows
    mode_t createMode;
    bool singleName;
};

int openSetting(const char* path, const SettingOpen& how, FolderRefusal* refusal)
{
    std::string name;
    FolderRefusal walked;
    const Descriptor folder(openFolderOf(path, settingFolderRule(), &name, &walked, how.followLast));
    if (!folder.valid()) {
        if (!walked.reason.empty()) {
            // A file that is not there is not refused: it is missing.
            errno = nameExists(path) ? EPERM : ENOENT;
            if (errno == EPERM && refusal != nullptr) {
                *refusal = walked;
            }
        }
        return -1;
    }
    FileCheck check;
    check.trustedOwner = checksSettingFiles();
    check.maxBytes = how.maxBytes;
    check.singleName = how.singleName;
    const int descriptor = openCheckedAt(folder.get(), name, how.access, check, how.createMode);
    if (descriptor < 0 && errno == ELOOP && how.followLast) {
        errno = EPERM;  // made a link since the walk looked at it
    }
    if (descriptor < 0 && errno == EPERM && refusal != nullptr) {
        refusal->path = path;
        refusal->reason = "another user may change it";
    }
    return descriptor;
}

}  // namespace

int openSettingFile(const char* path, off_t maxBytes, int access, FolderRefusal* refusal)
{
    return openSetting(path, {maxBytes, access, true, 0, false}, refusal);
}

int openNewSettingFile(const char* path)
{
    Descriptor file(openSetting(path, {-1, O_RDWR, false, 0644, true}, nullptr));
    if (file.valid() && ftruncate(file.get(), 0) != 0) {
        const int error = errno;
        file.reset();
        errno = error;
    }
    return file.release();
}

}  // namespace harvox::platform
