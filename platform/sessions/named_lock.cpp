#include "platform/sessions/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/error_numbers.h"
#include "platform/files/checked_file.h"
#include "platform/files/folder.h"
#include "platform/sessions/pad_group.h"
#include "platform/sessions/process_session.h"
#include "platform/threads/thread.h"
#include "platform/threads/ticks.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

namespace {

const char kGlobalPrefix[] = "Global\\";
const char kLocalPrefix[] = "Local\\";
// Steps of a timed wait: flock itself has no time limit.
const uint32_t kPollMs = 5;

std::string runFolder()
{
    const char* folder = std::getenv("HARVOX_RUN_DIR");
    return (folder != nullptr && *folder != '\0') ? folder : "/run/harvox3";
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string folderOf(const std::string& name, std::string* bare)
{
    if (startsWith(name, kGlobalPrefix)) {
        *bare = name.substr(sizeof kGlobalPrefix - 1);
        return runFolder() + "/global";
    }
    *bare = startsWith(name, kLocalPrefix) ? name.substr(sizeof kLocalPrefix - 1) : name;
    uint32_t session = 0;
    std::string ignored;
    getProcessSession(currentProcessId(), &session, &ignored);
    return runFolder() + "/session-" + std::to_string(session);
}

// Pad locks are for root and the pad group only (pad_group.h): the folder
// belongs to root (or to the member that made it, until root comes) and the
// group, sticky and setgid, and nobody else may enter it; every lock file is
// a regular file of mode 0660 in the group that root or a member made.
constexpr mode_t kFolderMode = 03770;
constexpr mode_t kFolderModeWithoutSetgid = 01770;
constexpr mode_t kFileMode = 0660;
// Tries of open when others replace or make the file at the same time.
constexpr int kOpenAttempts = 8;

struct Refusal {
    uint32_t error = 0;
    std::string text;
};

void failWith(Refusal* refusal, uint32_t error, const std::string& text = std::string())
{
    refusal->error = error;
    refusal->text = text;
}

uint32_t errnoError(int error)
{
    return error == ENOTDIR || error == ELOOP ? HX_ERROR_INVALID_NAME : static_cast<uint32_t>(errorFromErrno(error));
}

// The lock folder, open: made if missing, and given to root (or to the
// member that made it) and the pad group with mode 3770; a folder that is
// not so, and that the caller cannot make so, is refused.
int openLockFolder(const std::string& folder, Refusal* refusal)
{
    const int made = makeFolders(folder.substr(0, folder.rfind('/')), 0755);
    if (made != 0) {
        failWith(refusal, errnoError(made));
        return -1;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failWith(refusal, errnoError(errno));
        return -1;
    }
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0) {
        failWith(refusal, errnoError(errno));
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return -1;
    }
    const bool root = geteuid() == 0;
    const gid_t pads = padGroupId();
    const mode_t mode = info.st_mode & 07777;
    const bool owned = info.st_uid == 0 || (!root && info.st_uid == geteuid());
    if (owned && info.st_gid == pads && (mode == kFolderMode || (!root && mode == kFolderModeWithoutSetgid))) {
        return descriptor;
    }
    if (root || info.st_uid == geteuid()) {
        if (fchown(descriptor, root ? 0 : static_cast<uid_t>(-1), pads) == 0 && fchmod(descriptor, kFolderMode) == 0) {
            return descriptor;
        }
        failWith(refusal, errnoError(errno));
    } else {
        failWith(refusal, HX_ERROR_ACCESS_DENIED,
                 "the lock folder " + folder + " belongs to neither root nor the pad group \"" + padGroupName() +
                     "\"; root makes it so");
    }
    ::close(descriptor);
    return -1;
}

// A lock file made as pad locks are made, by root, by the caller or by a
// user of the pad group.
bool isPadLockFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && (info.st_mode & 07777) == kFileMode && info.st_gid == padGroupId() &&
           (info.st_uid == geteuid() || userMayUsePads(info.st_uid));
}

// Makes the lock file whole (mode 0660, the pad group) under a name of its
// own and links it into place, so nobody ever finds it half made: 0, EEXIST
// when another process made it first, or another errno value.
int makeLockFile(int folder, const std::string& name)
{
    NewFile file;
    file.mode = kFileMode;
    file.group = padGroupId();
    return placeNewFile(folder, name, file, false);
}

// Opens the lock file in the folder, never through a link and never
// anything but a pad lock file: root takes away whatever else lies at the
// name (a file of a user outside the pad group, of another mode, a link, a
// FIFO, a folder with all in it) and makes the file anew; anybody else is
// refused it.
int openLockFile(int folder, const std::string& name, Refusal* refusal)
{
    const bool root = geteuid() == 0;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int descriptor = openCheckedAt(folder, name, O_RDONLY, FileCheck());
        if (descriptor < 0 && errno == ENOENT) {
            const int made = makeLockFile(folder, name);
            if (made != 0 && made != EEXIST) {
                failWith(refusal, errnoError(made));
                return -1;
            }
            continue;
        }
        struct stat info {};
        const bool opened = descriptor >= 0 && fstat(descriptor, &info) == 0;
        if (opened && isPadLockFile(info)) {
            return descriptor;
        }
        const int error = errno;
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        const bool notAFile = !opened && (error == ELOOP || error == ENODEV || error == EISDIR);
        if (!opened && !notAFile) {
            failWith(refusal, errnoError(error));
            return -1;
        }
        if (!root) {
            failWith(refusal, notAFile ? HX_ERROR_INVALID_NAME : HX_ERROR_ACCESS_DENIED,
                     notAFile ? std::string()
                              : "the lock file " + name + " was not made by root or the pad group \"" +
                                    padGroupName() + "\"; root makes it anew");
            return -1;
        }
        const int removed = removeAnyAt(folder, name);
        if (removed != 0) {
            failWith(refusal, errnoError(removed));
            return -1;
        }
    }
    failWith(refusal, HX_ERROR_ACCESS_DENIED, "the lock file " + name + " keeps changing");
    return -1;
}

}  // namespace

NamedLock::~NamedLock()
{
    close();
}

std::string NamedLock::pathOf(const std::string& name)
{
    std::string bare;
    const std::string folder = folderOf(name, &bare);
    return bare.empty() ? std::string() : folder + "/" + encodeFileName(bare) + ".lock";
}

uint32_t NamedLock::open(const std::string& name)
{
    close();
    mRefusal.clear();
    std::string bare;
    const std::string folder = folderOf(name, &bare);
    if (bare.empty()) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    if (!mayUsePads()) {
        mRefusal = "only root and the members of the pad group \"" + padGroupName() + "\" may use pads";
        return HX_ERROR_ACCESS_DENIED;
    }
    Refusal refusal;
    const int folderDescriptor = openLockFolder(folder, &refusal);
    if (folderDescriptor >= 0) {
        mFile = openLockFile(folderDescriptor, encodeFileName(bare) + ".lock", &refusal);
        ::close(folderDescriptor);
    }
    mRefusal = refusal.text;
    return mFile >= 0 ? 0 : refusal.error;
}

LockWait NamedLock::acquire(int timeoutMs)
{
    if (mFile < 0) {
        return LockWait::failed;
    }
    if (mHeld) {
        return LockWait::taken;
    }
    const uint32_t start = tickCount();
    for (;;) {
        if (flock(mFile, LOCK_EX | LOCK_NB) == 0) {
            mHeld = true;
            return LockWait::taken;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return LockWait::failed;
        }
        const uint32_t waited = tickCount() - start;
        if (timeoutMs >= 0 && waited >= static_cast<uint32_t>(timeoutMs)) {
            return LockWait::timedOut;
        }
        uint32_t step = kPollMs;
        if (timeoutMs >= 0 && static_cast<uint32_t>(timeoutMs) - waited < step) {
            step = static_cast<uint32_t>(timeoutMs) - waited;
        }
        sleepMilliseconds(step);
    }
}

bool NamedLock::release()
{
    if (!mHeld) {
        return false;
    }
    mHeld = false;
    return flock(mFile, LOCK_UN) == 0;
}

void NamedLock::close()
{
    if (mFile >= 0) {
        ::close(mFile);  // closing also drops the flock
        mFile = -1;
    }
    mHeld = false;
}

}  // namespace harvox::platform
