/*
 * Implements a lock shared between processes as an flock on a file whose path is derived from the
 * lock's name. Opening settles the folder and the file and keeps the descriptor; acquiring and
 * releasing then work on that descriptor alone, with a flag recording whether this object holds
 * the lock. The flock belongs to the open file and not to a thread, so one thread may release what
 * another acquired. Closing leaves the lock file on disk, so later openers meet on the same file.
 */
#include "platform/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/error_numbers.h"
#include "platform/folder.h"
#include "platform/process_session.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "platform/unix_endpoint.h"

namespace harvox::platform {

namespace {

// These must stay arrays: sizeof less one for the terminator is used as the prefix length, 7 here,
// which a pointer would break.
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

// Splits a name into its folder and the part after the prefix. "Global\Pad" gives the global
// folder and "Pad"; "Local\Pad" and plain "Pad" both give this session's folder and so mean the
// same lock. The prefixes are matched with regard to case.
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

// The shared folder: made with mode 1777 (every user may add a lock, none may
// remove another's).
uint32_t makeSharedFolder(const std::string& folder)
{
    const int made = makeFolders(folder, 0755);
    if (made != 0) {
        return static_cast<uint32_t>(errorFromErrno(made));
    }
    struct stat info {};
    // lstat does not follow links, so a link in the folder's place is refused even when it points
    // to a folder.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return HX_ERROR_INVALID_NAME;
    }
    // Only the folder's owner sets the mode; for other users a different mode is left as it is and
    // is no error.
    if ((info.st_mode & 07777) != 01777 && info.st_uid == geteuid()) {
        chmod(folder.c_str(), 01777);
    }
    return 0;
}

// Creates the file exclusively first (so that its mode is ours), else opens
// the one that exists; never through a link, never anything but a regular
// file.
int openLockFile(const std::string& path)
{
    int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file >= 0) {
        // The umask cuts the mode given to open (022 turns 0666 into 0644), so it is set again on
        // the descriptor.
        fchmod(file, 0666);
        return file;
    }
    if (errno != EEXIST) {
        return -1;
    }
    // flock needs no write access, so reading is enough. O_NONBLOCK matters when the file is a
    // FIFO, whose open would otherwise wait for a writer.
    file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        // Set after the close, which may change errno; open() turns this value into the
        // invalid-name error.
        errno = ENOTDIR;
        return -1;
    }
    return file;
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
    // Any earlier lock is given up first, so after a failed open the object holds nothing.
    close();
    std::string bare;
    const std::string folder = folderOf(name, &bare);
    if (bare.empty()) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t folderError = makeSharedFolder(folder);
    if (folderError != 0) {
        return folderError;
    }
    mFile = openLockFile(folder + "/" + encodeFileName(bare) + ".lock");
    if (mFile < 0) {
        return errno == ENOTDIR || errno == ELOOP ? HX_ERROR_INVALID_NAME
                                                  : static_cast<uint32_t>(errorFromErrno(errno));
    }
    return 0;
}

// A negative timeout waits without limit and 0 tries once. Acquiring again while held succeeds
// without counting, so a single release frees the lock.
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
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFFE to 3 gives
        // 5.
        const uint32_t waited = tickCount() - start;
        if (timeoutMs >= 0 && waited >= static_cast<uint32_t>(timeoutMs)) {
            return LockWait::timedOut;
        }
        uint32_t step = kPollMs;
        // Shortens the last sleep to the time left: with a timeout of 12 and 10 waited, it sleeps
        // 2 instead of 5. The check above ensures that waited is below the timeout, so the
        // difference cannot wrap.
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
