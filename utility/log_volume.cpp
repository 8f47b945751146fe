#include "utility/log_volume.h"

#include "platform/files/checked_file.h"
#include "platform/threads/ticks.h"
#include "utility/log_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace utility {

namespace {

// Written bytes after which the name is checked: another process may have
// rolled the file over.
constexpr uint64_t kCheckEvery = 64u << 10;

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int LogVolume::write(LogState& state, const LogLine& line)
{
    std::lock_guard<std::mutex> hold(lock_);
    const int fd = state.logFile.load();
    if (fd < 0) {
        return -1;
    }
    due_.clear();
    const bool admitted = repeats_.admit(line, harvox::platform::tickCount(), state.repeatsWritten.load(),
                                         state.showIds != 0, due_);
    for (const std::string& summary : due_) {
        writeBytes(state, state.logFile.load(), summary.data(), summary.size());
    }
    if (admitted) {
        writeBytes(state, state.logFile.load(), line.text, static_cast<size_t>(line.length));
    }
    if ((admitted || !due_.empty()) && state.flushEveryLine != 0 && state.logFile.load() >= 0) {
        fdatasync(state.logFile.load());
    }
    return admitted ? line.length : 0;
}

void LogVolume::closing(LogState& state)
{
    std::lock_guard<std::mutex> hold(lock_);
    due_.clear();
    repeats_.drain(state.showIds != 0, due_);
    for (const std::string& summary : due_) {
        writeBytes(state, state.logFile.load(), summary.data(), summary.size());
    }
    forget();
}

void LogVolume::forget()
{
    known_ = false;
    if (folder_ >= 0) {
        close(folder_);
        folder_ = -1;
    }
}

void LogVolume::writeBytes(LogState& state, int fd, const char* bytes, size_t length)
{
    if (fd < 0) {
        return;
    }
    if (!known_) {
        learn(state, fd);
    }
    if (regular_) {
        if (sinceCheck_ >= kCheckEvery) {
            follow(state, fd);
            fd = state.logFile.load();
        }
        // The file's own size: other processes may write to it as well.
        // One of them may also have removed it (rolling over twice).
        struct stat status;
        if (fd >= 0 && fstat(fd, &status) == 0) {
            if (status.st_nlink == 0) {
                reopen(state, fd);
            } else if (static_cast<uint64_t>(status.st_size) + length > state.fileSizeLimit.load()) {
                rollOver(state, fd);
            }
            fd = state.logFile.load();
        }
        if (fd < 0) {
            return;
        }
    }
    const ssize_t written = ::write(fd, bytes, length);
    if (written > 0) {
        sinceCheck_ += static_cast<uint64_t>(written);
    }
}

void LogVolume::learn(LogState& state, int fd)
{
    struct stat status;
    regular_ = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    sinceCheck_ = 0;
    known_ = true;
    if (!regular_ || folder_ >= 0) {
        return;
    }
    // Walked as the file was opened: never through a link that another user
    // may have made.
    folder_ = harvox::platform::openLogFolderOf(state.logFileName, &name_);
    if (folder_ < 0) {
        regular_ = false;  // its name cannot be followed: never rolled over
    }
}

void LogVolume::follow(LogState& state, int fd)
{
    sinceCheck_ = 0;
    struct stat mine;
    struct stat named;
    if (fstat(fd, &mine) == 0 && fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        !sameFile(mine, named)) {
        reopen(state, fd);  // rolled over by another process
    }
}

void LogVolume::rollOver(LogState& state, int fd)
{
    // One process at a time: the others then find the name leading to the
    // new file and follow it.
    flock(fd, LOCK_EX);
    struct stat mine;
    struct stat named;
    if (fstat(fd, &mine) == 0 && fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(mine, named)) {
        const std::string old = name_ + ".old";
        if (renameat(folder_, name_.c_str(), folder_, old.c_str()) != 0 && errno != ENOENT) {
            // No old file can be kept: the bound holds all the same.
            const bool cut = ftruncate(fd, 0) == 0;
            flock(fd, LOCK_UN);
            if (!cut) {
                stop(state, fd);
            }
            return;
        }
    }
    reopen(state, fd);
}

void LogVolume::reopen(LogState& state, int fd)
{
    int fresh = openLogFileAt(folder_, name_.c_str());
    int error = errno;
    // The name was free for a moment (renamed, removed): what somebody else
    // put there meanwhile does not end the log.
    if (fresh < 0 && replaceRefusedLogFile(folder_, name_.c_str(), state.logFileName, error)) {
        fresh = openLogFileAt(folder_, name_.c_str());
        error = errno;
    }
    flock(fd, LOCK_UN);
    if (fresh < 0 || dup3(fresh, fd, O_CLOEXEC) < 0) {
        if (fresh >= 0) {
            close(fresh);
        } else {
            reportLogFileFailure(state.logFileName, error);
        }
        stop(state, fd);
        return;
    }
    close(fresh);
    sinceCheck_ = 0;
}

void LogVolume::stop(LogState& state, int fd)
{
    // Lines are dropped from now on, as when the file cannot be opened.
    state.logFile.store(-1);
    close(fd);
    forget();
}

}  // namespace utility
