/*
 * Finds, opens, locks and removes the run files of a service. The lock functions open the folder
 * first and then work on the bare file name relative to that descriptor, so one call stays in one
 * folder even if the path is changed meanwhile. The descriptor from lockServiceFile is the lock
 * itself: the caller keeps it open as long as the lock is needed and may hand it to
 * removeServiceFiles, which closes it.
 */
#include "platform/services/service_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/checked_file.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

const char kServiceNameVariable[] = "HARVOX_SERVICE_NAME";
const char kServiceReadyVariable[] = "HARVOX_SERVICE_READY_FD";

std::string serviceFolder()
{
    const char* folder = std::getenv("HARVOX_RUN_DIR");
    // An empty HARVOX_RUN_DIR counts as unset: both give /run/harvox3/service.
    return std::string((folder != nullptr && *folder != '\0') ? folder : "/run/harvox3") + "/service";
}

std::string serviceFile(const std::string& name, const char* suffix)
{
    return serviceFolder() + "/" + encodeEndpointName(name) + suffix;
}

namespace {

// The folder of the service's run files (O_PATH) and the lock's name in it.
int openLockFolder(const std::string& name, std::string* base)
{
    return openFolderOf(serviceFile(name, ".lock"), FolderRule::trusted, base, nullptr, false);
}

int openLockAt(int folder, const std::string& base, bool create)
{
    return openCheckedAt(folder, base, create ? O_RDWR : O_RDONLY, FileCheck(), create ? 0600 : 0);
}

}  // namespace

int openServiceFolder(FolderRefusal* refusal)
{
    return openFolder(serviceFolder(), FolderRule::trusted, 0755, refusal);
}

int openServiceLock(const std::string& name, bool create)
{
    std::string base;
    const Descriptor folder(openLockFolder(name, &base));
    return folder.valid() ? openLockAt(folder.get(), base, create) : -1;
}

int lockServiceFile(const std::string& name, bool create)
{
    // The folder is walked once; the name is opened and looked at again in it.
    std::string base;
    const Descriptor folder(openLockFolder(name, &base));
    if (!folder.valid()) {
        return -1;
    }
    for (;;) {
        const int lock = openLockAt(folder.get(), base, create);
        if (lock < 0) {
            return -1;
        }
        struct stat held, named;
        if (flock(lock, LOCK_EX | LOCK_NB) != 0 || fstat(lock, &held) != 0) {
            // close may change errno, and the caller tells a running service by EWOULDBLOCK.
            const int error = errno;
            close(lock);
            errno = error;
            return -1;
        }
        // The last holder may have unlinked the file between the open and the flock. Without this
        // comparison two processes could each hold a lock on a different file of the same name.
        const int error = fstatat(folder.get(), base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (error == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return lock;
        }
        close(lock);
        // Removed, or replaced by a newer file: that one is the lock now.
        if ((error != 0 && error != ENOENT) || (error == ENOENT && !create)) {
            // With create, a vanished name sends the loop round to make a new file; without it,
            // ENOENT ends the search.
            errno = error;
            return -1;
        }
    }
}

void removeServiceFiles(const std::string& name, int lock)
{
    std::string base;
    const Descriptor folder(openLockFolder(name, &base));
    struct stat held, named;
    if (folder.valid()) {
        unlinkat(folder.get(), (encodeEndpointName(name) + ".sock").c_str(), 0);
        if (fstat(lock, &held) == 0 && fstatat(folder.get(), base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            // Unlinked before the close below frees the lock, so that whoever locks the old file
            // next finds the name gone and tries again.
            unlinkat(folder.get(), base.c_str(), 0);
        }
    }
    close(lock);
}

}  // namespace harvox::platform
