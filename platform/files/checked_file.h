#pragma once
// Opening and writing files at names that other users may have had a hand
// in, for a process that acts for every user (root, or a service's own
// user): open first, then check what was opened.
//
// - Folders are walked one at a time by descriptor (openat), never by a
//   path that could be swapped between a check and its use. A symbolic link
//   on the way is followed only where the rule allows it.
// - A file is opened with O_NOFOLLOW, O_NOCTTY (the process never takes a
//   controlling terminal from a file), O_CLOEXEC and O_NONBLOCK (a FIFO
//   never keeps it waiting; cleared once the file passed), and then checked
//   by fstat: its kind, its owner, who else may write it.
// - A new file is made whole under a random name in its folder with
//   O_CREAT|O_EXCL, checked, and then renamed (or linked) into place.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace harvox::platform {

// Which symbolic links a walk follows and which folders it accepts.
enum class FolderRule {
    // Everything: a process that acts for its own user only.
    any,
    // A link only when it belongs to root or to the process's user and lies
    // in a folder that only they may change (folderTrustedBySelf); any
    // folder is passed.
    safeLinks,
    // As safeLinks, and the folder reached and every folder above it (its
    // real path up to '/') must pass folderTrustedBySelf.
    trusted,
};

// The rule for the setting files of this process: trusted for a process
// that checks them (checksSettingFiles), else any.
FolderRule settingFolderRule();

// A descriptor that closes itself.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : mDescriptor(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : mDescriptor(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return mDescriptor; }
    bool valid() const { return mDescriptor >= 0; }
    int release();
    void reset(int descriptor = -1);

private:
    int mDescriptor = -1;
};

// What a walk refused, for messages: the path and why ("another user may
// change it", "it is a link of another user", ...). Empty when nothing was
// refused.
struct FolderRefusal {
    std::string path;
    std::string reason;
};

// Opens the folder that holds the last component of path (the folder
// itself, O_PATH) and gives that component's name; the component itself may
// be missing. A link in the last place is resolved as a folder link is, or,
// without followLast, left for the opening to refuse. -1 with errno: EACCES
// when the rule refuses a link or a folder (refusal says which), EISDIR when
// the path names a folder, ENOENT, ENOTDIR, ELOOP and the like.
int openFolderOf(const std::string& path, FolderRule rule, std::string* name, FolderRefusal* refusal = nullptr,
                 bool followLast = true);

// Opens a folder (O_PATH) as openFolderOf walks; with makeMode, missing
// folders are made with that mode on the way (the umask applies).
int openFolder(const std::string& path, FolderRule rule, mode_t makeMode = 0, FolderRefusal* refusal = nullptr);

// Opens a folder inside an open folder (O_PATH, never through a link),
// making it with makeMode when it is missing (0: never); with check, it
// must pass folderTrustedBySelf (EACCES, and refusal says why).
int openSubfolder(int folder, const std::string& name, mode_t makeMode, bool check, FolderRefusal* refusal = nullptr);

// True when the open folder and every folder above it pass
// folderTrustedBySelf; on false errno is EACCES (refusal says which).
bool folderChainTrusted(int folder, FolderRefusal* refusal = nullptr);

// What an opened file must be.
struct FileCheck {
    // Owned by root or the process's user, and nobody else may write it
    // (trustedBySelf).
    bool trustedOwner = false;
    // No other name (st_nlink 1): not a hard link to a file made for another
    // use (files that are written).
    bool singleName = false;
    // A FIFO passes too (one of a trusted owner, when that is asked).
    bool fifo = false;
    // The largest size of a regular file; negative: any.
    off_t maxBytes = -1;
};

// Opens name in the open folder with access (O_RDONLY, O_WRONLY|O_APPEND,
// O_RDWR ...): never through a link, never a device (not opened at all when
// it is seen to be one first), never as a controlling terminal, never
// waiting. With createMode, a missing file is made (O_CREAT|O_EXCL, that
// mode). The descriptor (close-on-exec, O_NONBLOCK cleared), or -1 with
// errno: ELOOP a link at the name, EISDIR a folder, ENODEV another kind of
// file, EPERM a file that fails the check, EFBIG one over the size, or the
// failing call's error.
int openCheckedAt(int folder, const std::string& name, int access, const FileCheck& check, mode_t createMode = 0);

// Opens a log file for appending (O_WRONLY|O_APPEND) as openCheckedAt
// opens files, made with mode when missing: a regular file or a FIFO. For a
// process that checks its setting files (checksSettingFiles), only one that
// root or its user made and that nobody else may write, and a regular file
// without other names. A FIFO without a reader is waited for (as a plain
// open does) only when it passed that check where nobody else may put
// another one at its name; else it is refused. -1 with errno: ELOOP a link,
// ENODEV or EISDIR another kind of file, EPERM one that is refused.
int openLogFileAt(int folder, const std::string& name, mode_t mode);

// The folder of a log file's path (O_PATH) and the file's name in it: the
// folders walked by descriptor, a link among them followed only where
// nobody else may have made it (any link, for a process that does not check
// its setting files); a link in the last place is left for the opening to
// refuse. -1 with errno (ELOOP for a folder link that is refused). The
// folder that openLogFile opens the file in, and that the log's rollover
// renames and opens in.
int openLogFolderOf(const std::string& path, std::string* name);

// openLogFileAt for a path, in the folder that openLogFolderOf opens; a link
// in the last place is never followed (ELOOP).
int openLogFile(const std::string& path, mode_t mode);

// A new file's content and permissions.
struct NewFile {
    std::string content;
    mode_t mode = 0600;
    gid_t group = static_cast<gid_t>(-1);  // -1: the process's
};

// Makes the file whole under a random name in the folder (O_CREAT|O_EXCL,
// fsync'ed, checked to be the process's own regular file) and puts it at
// name: renamed over whatever lies there with replace, else linked, which
// fails with EEXIST when something does. 0, or the errno value.
int placeNewFile(int folder, const std::string& name, const NewFile& file, bool replace);

// Makes a symbolic link to target under a random name in the folder and
// renames it over whatever lies at name. 0, or the errno value.
int placeNewLink(int folder, const std::string& name, const std::string& target);

// Takes whatever lies at name out of the folder (a folder with everything
// in it too; links are removed, never followed): renamed aside under a
// random name first, so that the name is free at once, then removed. 0, or
// the errno value of taking the name away.
int removeAnyAt(int folder, const std::string& name);

}  // namespace harvox::platform
