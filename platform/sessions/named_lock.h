#pragma once
// Named locks that every process of the machine can see, in place of
// Windows' named mutexes: an flock on a lock file.
//
// "Global\X" is $HARVOX_RUN_DIR/global/X.lock, "Local\X" (and a name without
// a prefix) $HARVOX_RUN_DIR/session-<n>/X.lock for the calling process's
// session n. Bytes of X other than ASCII letters, digits, '.', '_' and '-'
// are written as %XX. A lock is held by the object that took it (two objects
// of one process exclude each other), may be released from any thread and
// ends with its process.
//
// Only root and the members of the pad group (pad_group.h) may take these
// locks: the folders belong to root and that group (mode 3770) and every
// lock file is a file of mode 0660 in the group, so that nobody else can
// hold a lock that others wait for. Root replaces a lock file that is not
// so (a file of another user, of another mode, a link).
#include <cstdint>
#include <string>

namespace harvox::platform {

// What a wait for a named lock gave (the Windows wait results).
enum class LockWait : uint32_t { taken = 0, timedOut = 258, failed = 0xFFFFFFFF };

class NamedLock {
public:
    NamedLock() = default;
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Creates or opens the lock file for name (closing a previous one): 0, or
    // a Windows error number (87 an empty name, 5 no access: a caller
    // outside the pad group, or a folder or file that is not a pad lock's
    // and that the caller may not make so; 2 a missing run folder part that
    // cannot be made, 123 a lock file that is not a regular file).
    uint32_t open(const std::string& name);
    // Why the last open was refused access (5), for the caller's log; empty
    // when it was not.
    const std::string& refusal() const { return mRefusal; }
    bool isOpen() const { return mFile >= 0; }

    // Waits for the lock, at most timeoutMs (negative: without limit). Taking
    // it again while held is "taken" at once.
    LockWait acquire(int timeoutMs);
    // Gives the lock back; false when it was not held.
    bool release();
    // Releases and closes.
    void close();

    // The lock file's path ("" for an empty name).
    static std::string pathOf(const std::string& name);

private:
    int mFile = -1;
    bool mHeld = false;
    std::string mRefusal;
};

}  // namespace harvox::platform
