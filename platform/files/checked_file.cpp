/*
 * Opens, creates and removes files relative to open folder descriptors, so that a check and the
 * use that follows it concern the same folder. walk() turns a path into such a descriptor, and
 * openFolderOf and openFolder are its two entries; the *At functions and the place and remove
 * functions then work on a name inside it. Opened files are judged by fstat on the descriptor,
 * while new content is built under a random name and moved into place. Failures travel in errno,
 * or as the returned value in the place and remove functions, and Descriptor closes what an early
 * return leaves behind.
 */
#include "platform/files/checked_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "platform/files/trusted_file.h"

namespace harvox::platform {

namespace {

// Links followed in one walk at most (the kernel's own bound).
constexpr int kMaxLinks = 40;
// Tries of a name that others may make or remove at the same moment.
constexpr int kAttempts = 8;
// Folders below a removed folder that are removed too; deeper ones stay
// (renamed aside, out of the way).
constexpr int kMaxRemovedDepth = 32;
// O_PATH needs no read permission on the folder and still serves as the base of the *at calls and
// for fstat. Listing a folder needs a real O_RDONLY open, as emptyFolder's callers do.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// errno is set last, because the string assignments before it may allocate and change it. Without
// a refusal object the caller still gets EACCES.
void refuse(FolderRefusal* refusal, const std::string& path, const char* reason)
{
    if (refusal != nullptr) {
        refusal->path = path;
        refusal->reason = reason;
    }
    errno = EACCES;
}

// Empty components vanish, so "/a//b/" gives "a" and "b", and "/" gives none. "." and ".." are
// kept, since walk() has to resolve them against the real folders.
std::deque<std::string> componentsOf(const std::string& path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return parts;
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// May the walk follow the link (status) found in the open folder?
bool mayFollow(int folder, const struct stat& link, FolderRule rule)
{
    if (rule == FolderRule::any) {
        return true;
    }
    // The link's owner alone is not enough: a link of root's in a folder that others may change is
    // refused too, as is any link whose folder can't be examined.
    struct stat holder;
    return fstat(folder, &holder) == 0 && folderTrustedBySelf(holder) && (link.st_uid == 0 || link.st_uid == geteuid());
}

// A random name in a folder for a file that is made there and then put in
// place: hidden, and never one that somebody could have guessed beforehand.
std::string randomNameFor(const std::string& name)
{
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const unsigned long long fallback = static_cast<unsigned long long>(getpid()) * 0x9E3779B97F4A7C15ull ^
                                            reinterpret_cast<uintptr_t>(&bytes);
        for (size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] ^= static_cast<unsigned char>(fallback >> (8 * i));
        }
    }
    static const char kHex[] = "0123456789abcdef";
    // The cut at 200 keeps the result within the usual limit of 255 bytes for a name: 1 + 200 + 1
    // dots and name, plus 16 hex digits, make at most 218.
    std::string text = "." + name.substr(0, 200) + ".";
    for (const unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// Opens a fresh file of the process's own under a random name: its
// descriptor, or -1 with errno.
int createRandom(int folder, const std::string& name, std::string* fresh)
{
    // Only a name that is already taken is worth another try with a new name; every other error
    // goes straight back to the caller. The mode 0600 keeps the file private until placeNewFile
    // sets the final one.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        *fresh = randomNameFor(name);
        const int descriptor =
            openat(folder, fresh->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

// Goes on after a short write and repeats an interrupted one. An empty text succeeds without any
// write.
bool writeWhole(int descriptor, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(descriptor, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller that reads it.
            if (put == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Removes everything in the open folder (a descriptor this takes), never
// following a link; folders below depth are left.
void emptyFolder(int folder, int depth)
{
    // From here the listing owns the descriptor and closedir() closes it; only when fdopendir()
    // fails must it be closed by hand.
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return;
    }
    // The names are gathered before anything is removed, because what readdir() gives for a folder
    // that changes during the listing is not defined.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        // unlinkat() without a flag removes files and links, the link itself and not its target.
        // For a folder Linux answers EISDIR and POSIX names EPERM; after another error the entry
        // is left where it is.
        if (unlinkat(dirfd(listing), name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) {
            continue;
        }
        const int inner = openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // removeAnyAt starts at depth 0, so folders down to depth 32 are emptied. One level
        // further down a folder is only closed again, and the removal below succeeds just when it
        // is empty.
        if (inner >= 0 && depth < kMaxRemovedDepth) {
            emptyFolder(inner, depth + 1);
        } else if (inner >= 0) {
            close(inner);
        }
        unlinkat(dirfd(listing), name.c_str(), AT_REMOVEDIR);
    }
    closedir(listing);
}

}  // namespace

FolderRule settingFolderRule()
{
    return checksSettingFiles() ? FolderRule::trusted : FolderRule::any;
}

// Closes the descriptor held so far and leaves the other object at -1, so exactly one of the two
// closes the moved one.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

// Hands the descriptor over without closing it; the caller must close it from then on.
int Descriptor::release()
{
    const int descriptor = mDescriptor;
    mDescriptor = -1;
    return descriptor;
}

// The old descriptor is closed only here, after the argument was evaluated. walk() depends on that
// when it calls folder.reset(openat(folder.get(), ...)), which needs the old folder open until the
// new one is.
void Descriptor::reset(int descriptor)
{
    if (mDescriptor >= 0) {
        close(mDescriptor);
    }
    mDescriptor = descriptor;
}

bool folderChainTrusted(int folder, FolderRefusal* refusal)
{
    // Works on a duplicate, so the caller's descriptor stays open and its own.
    Descriptor current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current.valid() && depth < 4096; ++depth) {
        struct stat status;
        if (fstat(current.get(), &status) != 0) {
            return false;
        }
        // The check comes before the test for the root below, so '/' itself must pass as well. For
        // /srv/app the order is app, srv, '/'.
        if (!folderTrustedBySelf(status)) {
            char path[64];
            // The kernel's link for the descriptor gives the real path for the message, which may
            // differ from the path that was walked. readlink() adds no terminating null, hence the
            // length.
            snprintf(path, sizeof path, "/proc/self/fd/%d", current.get());
            char real[4096];
            const ssize_t length = readlink(path, real, sizeof real - 1);
            refuse(refusal, length > 0 ? std::string(real, static_cast<size_t>(length)) : std::string("a folder"),
                   "another user may change it");
            return false;
        }
        // ".." is taken from the open folder, so the real parents are checked, whatever links led
        // here.
        Descriptor parent(openat(current.get(), "..", kFolderFlags));
        struct stat above;
        if (!parent.valid() || fstat(parent.get(), &above) != 0) {
            return false;
        }
        // In the root folder ".." leads back to the root, so equal device and inode numbers mark
        // the end of the climb.
        if (above.st_dev == status.st_dev && above.st_ino == status.st_ino) {
            return true;  // '/'
        }
        current = std::move(parent);
    }
    return false;
}

namespace {

// The walk of openFolderOf and openFolder: the folders of path, one at a
// time. With wantFolder the last component is a folder too (made with
// makeMode when missing and makeMode is not 0) and its descriptor is
// returned; else the folder holding it and its name.
int walk(const std::string& path, FolderRule rule, bool wantFolder, mode_t makeMode, std::string* name,
         FolderRefusal* refusal, bool followLast)
{
    // An empty path is an error, as it is for open(), and must not pass for the current folder. It
    // also makes the look at path[0] below meaningful.
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::deque<std::string> parts = componentsOf(path);
    Descriptor folder(open(path[0] == '/' ? "/" : ".", kFolderFlags));
    // This text serves refusal messages only; every lookup goes through the folder descriptor.
    std::string walked = path[0] == '/' ? "/" : "";
    int links = 0;
    while (folder.valid() && !parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        // Worked out anew in each round, because a followed link may put further components in
        // front of the rest.
        const bool last = parts.empty();
        if (part == "." || part == "..") {
            if (part == "..") {
                // Opened from the current folder and not cut off the text: after a followed link
                // this is the parent of the link's target.
                folder.reset(openat(folder.get(), "..", kFolderFlags));
                walked = joined(walked, part);
            }
            if (last && !wantFolder) {
                errno = EISDIR;
                return -1;
            }
            continue;
        }
        struct stat status;
        if (fstatat(folder.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing last component is a success when a file is wanted, because the caller may
            // be about to create it.
            if (errno == ENOENT && last && !wantFolder) {
                *name = part;
                return folder.release();
            }
            if (errno != ENOENT || !wantFolder || makeMode == 0) {
                return -1;
            }
            // Nothing is made in a folder that the rule refuses.
            if (rule == FolderRule::trusted && !folderChainTrusted(folder.get(), refusal)) {
                return -1;
            }
            // EEXIST means that somebody made the name in the meantime. In both cases the
            // component goes back to the front and is examined like one that was there before, so
            // a link put there still has to pass the rule.
            if (mkdirat(folder.get(), part.c_str(), makeMode) != 0 && errno != EEXIST) {
                return -1;
            }
            parts.push_front(part);
            continue;
        }
        if (S_ISLNK(status.st_mode) && last && !wantFolder && !followLast) {
            *name = part;
            return folder.release();
        }
        if (S_ISLNK(status.st_mode)) {
            if (!mayFollow(folder.get(), status, rule)) {
                refuse(refusal, joined(walked, part), "it is a link that another user may have made");
                return -1;
            }
            char target[4096];
            const ssize_t length = readlinkat(folder.get(), part.c_str(), target, sizeof target - 1);
            // The count covers the whole walk, not one component, so links that lead to each other
            // end with ELOOP at the 41st.
            if (length <= 0 || ++links > kMaxLinks) {
                errno = length <= 0 ? ENOENT : ELOOP;
                return -1;
            }
            const std::string text(target, static_cast<size_t>(length));
            std::deque<std::string> more = componentsOf(text);
            // The target's components take the link's place. With /a linked to /x/y, the path /a/b
            // leaves "b" after "a" is taken, then becomes "x", "y", "b" and starts again at '/'. A
            // relative target goes on from the folder that holds the link.
            parts.insert(parts.begin(), more.begin(), more.end());
            if (text[0] == '/') {
                folder.reset(open("/", kFolderFlags));
                walked = "/";
            }
            if (parts.empty()) {  // a link to '/'
                parts.push_back(".");
            }
            continue;
        }
        // The file itself is not opened here, only named; openCheckedAt looks at it again when it
        // opens it.
        if (last && !wantFolder) {
            if (S_ISDIR(status.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            *name = part;
            return folder.release();
        }
        // Reached by a file in the middle of the path, and by one in the last place when a folder
        // is wanted.
        if (!S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        // Replaced by a link since it was looked at: O_NOFOLLOW with
        // O_DIRECTORY refuses it.
        folder.reset(openat(folder.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
        walked = joined(walked, part);
    }
    if (!folder.valid()) {
        return -1;
    }
    // A path of slashes alone gets here: it has no component that could be the file's name.
    if (!wantFolder) {
        errno = EISDIR;
        return -1;
    }
    // One check at the end is enough for the finished walk, as it climbs from the folder reached
    // through all its real parents.
    if (rule == FolderRule::trusted && !folderChainTrusted(folder.get(), refusal)) {
        return -1;
    }
    return folder.release();
}

}  // namespace

int openFolderOf(const std::string& path, FolderRule rule, std::string* name, FolderRefusal* refusal,
                 bool followLast)
{
    // walk() returns from several places when a file's name is wanted, without checking the chain,
    // so the trusted rule is applied here. Until release() the folder is owned by this Descriptor,
    // which closes it on a refusal.
    Descriptor folder(walk(path, rule, false, 0, name, refusal, followLast));
    if (folder.valid() && rule == FolderRule::trusted && !folderChainTrusted(folder.get(), refusal)) {
        return -1;
    }
    return folder.release();
}

int openFolder(const std::string& path, FolderRule rule, mode_t makeMode, FolderRefusal* refusal)
{
    // The null name is fine, since walk() writes to it only when no folder is wanted.
    return walk(path, rule, true, makeMode, nullptr, refusal, true);
}

int openSubfolder(int folder, const std::string& name, mode_t makeMode, bool check, FolderRefusal* refusal)
{
    // A folder that exists already is accepted and keeps its mode. The name should be a single
    // component, as O_NOFOLLOW below guards only the last one.
    if (makeMode != 0 && mkdirat(folder, name.c_str(), makeMode) != 0 && errno != EEXIST) {
        return -1;
    }
    Descriptor inner(openat(folder, name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!inner.valid()) {
        // The failed open doesn't tell a link from another non-folder, so the name is examined
        // once more to give the refusal its reason and EACCES.
        struct stat status;
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            refuse(refusal, name, "it is a link");
        }
        return -1;
    }
    struct stat status;
    if (fstat(inner.get(), &status) != 0) {
        return -1;
    }
    if (check && !folderTrustedBySelf(status)) {
        refuse(refusal, name, "another user may change it");
        return -1;
    }
    return inner.release();
}

int openCheckedAt(int folder, const std::string& name, int access, const FileCheck& check, mode_t createMode)
{
    const int flags = access | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    Descriptor file;
    // Repeats when the name changes between the look and the open: a file seen and then gone, or
    // one missing and then made by somebody else. After eight such rounds the caller gets EAGAIN.
    for (int attempt = 0; attempt < kAttempts && !file.valid(); ++attempt) {
        // Looked at first: opening a device may already act on it (a
        // serial line raises its control lines).
        struct stat seen;
        if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(seen.st_mode)) {
                errno = ELOOP;
                return -1;
            }
            if (S_ISDIR(seen.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            if (!S_ISREG(seen.st_mode) && !(check.fifo && S_ISFIFO(seen.st_mode))) {
                errno = ENODEV;
                return -1;
            }
            // No O_CREAT here, so a file removed since the look is not silently made again; the
            // next round decides that.
            file.reset(openat(folder, name.c_str(), flags));
            if (!file.valid() && errno == ENOENT) {
                continue;  // removed meanwhile
            }
            if (!file.valid()) {
                return -1;
            }
        } else if (errno != ENOENT || createMode == 0) {
            return -1;
        } else {
            // O_EXCL makes sure that a created file is new. With EEXIST the next round looks at
            // the file that appeared and puts it through the same checks.
            file.reset(openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, createMode));
            if (!file.valid() && errno != EEXIST) {
                return -1;
            }
        }
    }
    if (!file.valid()) {
        errno = EAGAIN;
        return -1;
    }
    // The look at the name only decided whether to open; what counts is the file now held, which
    // can no longer be exchanged.
    struct stat status;
    if (fstat(file.get(), &status) != 0) {
        return -1;
    }
    int error = 0;
    if (!S_ISREG(status.st_mode) && !(check.fifo && S_ISFIFO(status.st_mode))) {
        error = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
    } else if (check.trustedOwner && !trustedBySelf(status)) {
        error = EPERM;
    } else if (check.singleName && S_ISREG(status.st_mode) && status.st_nlink != 1) {
        error = EPERM;
    } else if (check.maxBytes >= 0 && S_ISREG(status.st_mode) && status.st_size > check.maxBytes) {
        error = EFBIG;
    } else {
        // Cleared only now, so that later reads and writes wait as usual. Starting from the
        // current flags keeps O_APPEND.
        const int current = fcntl(file.get(), F_GETFL);
        if (current < 0 || fcntl(file.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return file.release();
}

namespace {

// A FIFO that passed the log file's check but has no reader yet: opened as
// before, waiting for its reader, but only where nobody else can put
// another FIFO at the name meanwhile. -1 with errno (EPERM when that would
// not be safe).
int openOwnFifo(int folder, const std::string& name, bool checks)
{
    struct stat seen;
    struct stat holder;
    if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || fstat(folder, &holder) != 0) {
        return -1;
    }
    // The open below may wait for a long time, so with checks both the FIFO and its folder must be
    // out of other users' reach.
    if (!S_ISFIFO(seen.st_mode) || (checks && !(trustedBySelf(seen) && folderTrustedBySelf(holder)))) {
        errno = EPERM;
        return -1;
    }
    // Without O_NONBLOCK this waits until a reader opens the FIFO.
    Descriptor file(openat(folder, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    // The name may have changed hands between the look and the open, so the opened file must have
    // the same device and inode numbers.
    if (file.valid() && (fstat(file.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
                         opened.st_ino != seen.st_ino)) {
        errno = EPERM;
        return -1;
    }
    return file.release();
}

}  // namespace

int openLogFileAt(int folder, const std::string& name, mode_t mode)
{
    FileCheck check;
    check.trustedOwner = checksSettingFiles();
    check.singleName = check.trustedOwner;
    check.fifo = true;
    const int file = openCheckedAt(folder, name, O_WRONLY | O_APPEND, check, mode);
    // Opening a FIFO for writing with O_NONBLOCK fails with ENXIO while it has no reader; this one
    // error leads to the open that waits.
    return file < 0 && errno == ENXIO ? openOwnFifo(folder, name, check.trustedOwner) : file;
}

int openLogFolderOf(const std::string& path, std::string* name)
{
    FolderRefusal refusal;
    const int folder =
        openFolderOf(path, checksSettingFiles() ? FolderRule::safeLinks : FolderRule::any, name, &refusal, false);
    // A reason is filled in only by a refusal, so a refused link becomes ELOOP while an ordinary
    // EACCES from a system call stays what it is.
    if (folder < 0 && !refusal.reason.empty()) {
        errno = ELOOP;
    }
    return folder;
}

int openLogFile(const std::string& path, mode_t mode)
{
    std::string name;
    // The folder closes on return; the file opened in it doesn't depend on it.
    const Descriptor folder(openLogFolderOf(path, &name));
    return folder.valid() ? openLogFileAt(folder.get(), name, mode) : -1;
}

int placeNewFile(int folder, const std::string& name, const NewFile& file, bool replace)
{
    std::string fresh;
    Descriptor descriptor(createRandom(folder, name, &fresh));
    if (!descriptor.valid()) {
        return errno;
    }
    struct stat status;
    int result = 0;
    // The chain stops at the first failure, which leaves its errno. The mode follows the group,
    // because changing the group may clear set-id bits, and fchmod() is not subject to the umask.
    // fsync() runs before the file gets its name, so the name does not appear ahead of the
    // content.
    if ((file.group != static_cast<gid_t>(-1) && fchown(descriptor.get(), static_cast<uid_t>(-1), file.group) != 0) ||
        fchmod(descriptor.get(), file.mode) != 0 || !writeWhole(descriptor.get(), file.content) ||
        fsync(descriptor.get()) != 0 || fstat(descriptor.get(), &status) != 0) {
        result = errno;
    } else if (!S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink != 1) {
        result = EPERM;  // not the file this process made
    } else if (close(descriptor.release()) != 0) {
        result = errno;
    } else if (replace ? renameat(folder, fresh.c_str(), folder, name.c_str()) != 0
                       : linkat(folder, fresh.c_str(), folder, name.c_str(), 0) != 0) {
        result = errno;
    }
    // A rename uses up the random name, but a link leaves the file with two names, so the random
    // one goes even after success. After a failure it goes in either case.
    if (result != 0 || !replace) {
        unlinkat(folder, fresh.c_str(), 0);
    }
    return result;
}

// Renaming a finished link into place means that the name is at no moment missing. A folder at the
// name makes the rename fail, and the new link is removed again.
int placeNewLink(int folder, const std::string& name, const std::string& target)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string fresh = randomNameFor(name);
        if (symlinkat(target.c_str(), folder, fresh.c_str()) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        if (renameat(folder, fresh.c_str(), folder, name.c_str()) != 0) {
            // Saved first, because unlinkat() may change errno.
            const int error = errno;
            unlinkat(folder, fresh.c_str(), 0);
            return error;
        }
        return 0;
    }
    return EEXIST;
}

int removeAnyAt(int folder, const std::string& name)
{
    // A name that is already gone counts as removed.
    if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) {
        return 0;
    }
    if (errno != EISDIR && errno != EPERM) {
        return errno;
    }
    // A folder: out of the way first, then emptied and removed.
    std::string aside;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        aside = randomNameFor(name);
        // RENAME_NOREPLACE matters because a plain rename would replace an empty folder at the
        // random name. If EPERM above meant a plain refusal and not a folder, this rename normally
        // fails too and its error is returned.
        if (renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) {
            break;
        }
        if (errno != EEXIST) {
            return errno == ENOENT ? 0 : errno;
        }
        // An empty aside after the loop means that no attempt succeeded.
        aside.clear();
    }
    if (aside.empty()) {
        return EEXIST;
    }
    const int inner = openat(folder, aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0) {
        emptyFolder(inner, 0);
    }
    // The result is ignored on purpose: the name is free already, and a folder that could not be
    // emptied stays under its hidden name.
    unlinkat(folder, aside.c_str(), AT_REMOVEDIR);
    return 0;
}

}  // namespace harvox::platform
