#include "platform/sessions/process_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "platform/sessions/session_user.h"
#include "platform/sessions/user_processes.h"

namespace harvox::platform {

namespace {

const char kSessionVariable[] = "HARVOX_SESSION_ID=";

std::string errorWith(const char* call, int error)
{
    std::ostringstream text;
    text << call << " failed, error " << error;
    return text.str();
}

bool isNumber(const char* text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// What the descriptors of one process were found to be when last looked
// at: the socket inode of each (0: not a socket), and the descriptor of
// each inode. A descriptor may have been closed and reused since, so a
// reading only steers the walk; a socket is found only by a fresh look.
struct Readings {
    std::unordered_map<int, uint64_t> inodeOf;
    std::unordered_map<uint64_t, int> descriptorOf;
    int lastFound = -1;  // the descriptor of the socket found last (a client's next one often reuses it)

    void record(int descriptor, uint64_t inode)
    {
        const auto known = inodeOf.find(descriptor);
        if (known != inodeOf.end())
            descriptorOf.erase(known->second);
        inodeOf[descriptor] = inode;
        if (inode != 0)
            descriptorOf[inode] = descriptor;
    }
    void clear()
    {
        inodeOf.clear();
        descriptorOf.clear();
        lastFound = -1;
    }
};

// Descriptors looked at per step of the walk from the top down.
constexpr int kWindow = 64;
// No bound on the descriptors a walk looks at.
constexpr int kEveryDescriptor = INT_MAX;

// The descriptor of the process that is the socket, or -1 (below).
int findDescriptor(int at, const std::string& fdFolder, uint64_t target, Readings* readings,
                   int newest = kEveryDescriptor);

// Where the last socket was found, per user: the next socket of that user
// is most likely held by the same process (a browser's network process, a
// client's many connections), which is therefore looked at first, with
// what its descriptors were found to be: each of its descriptors is read
// about once however many of its sockets are looked for (a client that
// opens thousands of connections at once), not once per socket. Only a
// hint: the descriptor is checked as for any other process. Its lock is
// held while that process is looked at.
//
// It keeps another process's folder /proc/<pid> open: a folder of a
// process that has ended shows nothing, also when its number has been given
// to a new one, so a socket found through it is that process's (this
// process's own number is never given to another while it runs). Its
// session is read once: a process keeps the session it was found in while
// it runs (also when it goes on as another program, with another
// environment).
struct LastHolder {
    std::mutex lock;
    uint32_t user = 0;
    int processId = 0;
    int folder = -1;  // /proc/<pid> of another process
    Readings readings;
    bool sessionKnown = false;
    uint32_t session = 0;

    void become(uint32_t owner, int holder)
    {
        if (folder >= 0)
            close(folder);
        user = owner;
        processId = holder;
        folder = holder == getpid()
                     ? -1
                     : open(("/proc/" + std::to_string(holder)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        readings.clear();
        sessionKnown = false;
    }
    // Whether the socket is this holder's still, looking at no more than
    // the given number of its newest descriptors besides those the
    // readings name.
    bool holds(uint64_t inode, int newest = kEveryDescriptor)
    {
        if (processId == getpid())
            return findDescriptor(AT_FDCWD, "/proc/self/fd", inode, &readings, newest) >= 0;
        return folder >= 0 && findDescriptor(folder, "fd", inode, &readings, newest) >= 0;
    }
};
LastHolder gLastHolder;

// The socket's holder among the user's processes, looked for as
// findSocketHolder says; held: whether it is the last holder, then the
// lock on it, under which its session may be read or kept.
bool findHolder(const LoopbackSocket& socket, int* processId, std::unique_lock<std::mutex>* held,
                std::string* errorText);

// Makes the process that held the socket the last holder of its user's
// sockets; true, with the lock on it, when its folder shows the socket (it
// is the process found, not a new one of the same number).
bool becomeLastHolder(const LoopbackSocket& socket, int processId, std::unique_lock<std::mutex>* held);

// Descriptors of the directory /proc/<pid>/fd are at the position of their
// number plus 2 ("." and ".." come first).
constexpr off_t kFirstDescriptorPosition = 2;

// The open descriptors from first on, in ascending order, as many as one
// read of the folder gives (at most about count); empty when none.
std::vector<int> descriptorsFrom(int folder, int first, int count = kWindow)
{
    std::vector<int> found;
    if (lseek(folder, first + kFirstDescriptorPosition, SEEK_SET) < 0)
        return found;
    alignas(8) char buffer[kWindow * 32];
    const ssize_t length = getdents64(folder, buffer, std::min<size_t>(sizeof buffer, count * 32));
    for (ssize_t at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        if (isNumber(entry->d_name))
            found.push_back(std::atoi(entry->d_name));
        at += entry->d_reclen;
    }
    return found;
}

// The socket inode that the descriptor is, or 0 (another kind, or closed).
uint64_t socketInode(int folder, int descriptor)
{
    char link[64];
    const ssize_t length = readlinkat(folder, std::to_string(descriptor).c_str(), link, sizeof link - 1);
    if (length <= 0)
        return 0;
    link[length] = '\0';
    unsigned long long inode = 0;
    return std::sscanf(link, "socket:[%llu]", &inode) == 1 ? inode : 0;
}

// The descriptor of the process that is the socket, or -1; fdFolder is the
// process's descriptor folder, relative to the folder at. The descriptors
// are looked at from the highest down: a new connection's socket is mostly
// among a process's newest, so that a process with thousands of them costs
// a few looks, not a look at each. With readings (of the same process),
// the descriptor they name for the socket is looked at first, then the one
// found last, and those they know as something else are passed over; only when that finds
// nothing are those looked at as well (a descriptor reused since). At most
// the newest descriptors are looked at besides those the readings name.
int findDescriptor(int at, const std::string& fdFolder, uint64_t target, Readings* readings, int newest)
{
    const int folder = openat(at, fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    int budget = newest;
    const auto is = [&](int descriptor) {
        --budget;
        const uint64_t inode = socketInode(folder, descriptor);
        if (readings != nullptr)
            readings->record(descriptor, inode);
        return inode == target;
    };
    int found = -1;
    if (readings != nullptr) {
        // Copied first: a look changes the readings.
        const auto named = readings->descriptorOf.find(target);
        const int namedDescriptor = named != readings->descriptorOf.end() ? named->second : -1;
        const int lastFound = readings->lastFound;
        if (namedDescriptor >= 0 && is(namedDescriptor))
            found = namedDescriptor;
        else if (lastFound >= 0 && lastFound != namedDescriptor && is(lastFound))
            found = lastFound;
        budget = newest;
    }
    // Above every descriptor: a bound doubled until none is at or above it.
    int top = kWindow;
    while (found < 0 && top < INT_MAX / 2 && !descriptorsFrom(folder, top, 1).empty())
        top *= 2;
    // A bounded walk looks at the newest whatever the readings say.
    const bool bounded = newest != kEveryDescriptor;
    for (bool passOverKnown : {readings != nullptr && !bounded, false}) {
        for (int below = top; found < 0 && below > 0 && budget > 0;) {
            const int low = std::max(0, below - kWindow);
            const std::vector<int> window = descriptorsFrom(folder, low);
            for (auto d = window.rbegin(); d != window.rend() && found < 0 && budget > 0; ++d) {
                if (*d < below && !(passOverKnown && readings->inodeOf.count(*d) != 0) && is(*d))
                    found = *d;
            }
            below = low;
        }
        if (found >= 0 || readings == nullptr || bounded)
            break;
    }
    close(folder);
    if (readings != nullptr && found >= 0)
        readings->lastFound = found;
    return found;
}

// A session override in the process's environment, or 0.
uint32_t sessionFromEnvironment(int processId)
{
    std::ifstream environment("/proc/" + std::to_string(processId) + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(environment, variable, '\0')) {
        if (variable.compare(0, sizeof kSessionVariable - 1, kSessionVariable) != 0)
            continue;
        const char* digits = variable.c_str() + sizeof kSessionVariable - 1;
        char* end = nullptr;
        errno = 0;
        const unsigned long session = std::strtoul(digits, &end, 10);
        if (end != digits && *end == '\0' && errno == 0 && session > 0 && session <= UINT32_MAX)
            return static_cast<uint32_t>(session);
    }
    return 0;
}

}  // namespace

bool findSocketHolder(const LoopbackSocket& socket, int* processId, std::string* errorText)
{
    std::unique_lock<std::mutex> held;
    return findHolder(socket, processId, &held, errorText);
}

namespace {

bool findHolder(const LoopbackSocket& socket, int* processId, std::unique_lock<std::mutex>* held,
                std::string* errorText)
{
    errorText->clear();
    int hint = 0;
    {
        std::unique_lock<std::mutex> hold(gLastHolder.lock);
        if (gLastHolder.user == socket.user && gLastHolder.processId > 0 && gLastHolder.holds(socket.inode)) {
            *processId = gLastHolder.processId;
            *held = std::move(hold);
            return true;
        }
        hint = gLastHolder.user == socket.user ? gLastHolder.processId : 0;
    }
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        *errorText = errorWith("opendir(/proc)", errno);
        return false;
    }
    int descriptor = -1;
    while (descriptor < 0) {
        const dirent* entry = readdir(processes);
        if (entry == nullptr)
            break;
        struct stat owner;
        if (isNumber(entry->d_name) && std::atoi(entry->d_name) != hint &&
            fstatat(dirfd(processes), entry->d_name, &owner, 0) == 0 && owner.st_uid == socket.user) {
            descriptor = findDescriptor(dirfd(processes), std::string(entry->d_name) + "/fd", socket.inode, nullptr);
            if (descriptor >= 0)
                *processId = std::atoi(entry->d_name);
        }
    }
    closedir(processes);
    if (descriptor < 0) {
        *errorText = "connection not found";
        return false;
    }
    becomeLastHolder(socket, *processId, held);
    return true;
}

bool becomeLastHolder(const LoopbackSocket& socket, int processId, std::unique_lock<std::mutex>* held)
{
    std::unique_lock<std::mutex> hold(gLastHolder.lock);
    if (gLastHolder.user != socket.user || gLastHolder.processId != processId)
        gLastHolder.become(socket.user, processId);
    // Found again through its folder, it is the process found now.
    if (!gLastHolder.holds(socket.inode))
        return false;
    *held = std::move(hold);
    return true;
}

// The session of the last holder, read once while it holds the sockets
// looked for; its lock is held.
bool lastHolderSession(uint32_t* session, std::string* errorText)
{
    if (!gLastHolder.sessionKnown) {
        if (!getProcessSession(gLastHolder.processId, &gLastHolder.session, errorText))
            return false;
        gLastHolder.sessionKnown = true;
    }
    *session = gLastHolder.session;
    return true;
}

}  // namespace

bool findSocketSession(const LoopbackSocket& socket, uint32_t* session, std::string* errorText)
{
    errorText->clear();
    if (socket.user != getuid()) {
        *session = userSession(socket.user);
        return true;
    }
    {
        // The last holder's newest descriptors first: a page whose sockets
        // are looked for one after the other.
        std::lock_guard<std::mutex> hold(gLastHolder.lock);
        if (gLastHolder.user == socket.user && gLastHolder.processId > 0 && gLastHolder.holds(socket.inode, kWindow))
            return lastHolderSession(session, errorText);
    }
    // Then only the processes in another session than the user's own (a
    // process that chose its session by its environment) are looked
    // through, each whole; a socket none of them holds is in the user's
    // own session, wherever its descriptor lies among how many others.
    for (const auto& [processId, otherSession] : processesInOtherSessions(socket.user, socket.seenAt)) {
        if (findDescriptor(AT_FDCWD, "/proc/" + std::to_string(processId) + "/fd", socket.inode, nullptr) < 0)
            continue;
        std::unique_lock<std::mutex> held;
        if (becomeLastHolder(socket, processId, &held))
            return lastHolderSession(session, errorText);
        *session = otherSession;
        return true;
    }
    *session = userSession(socket.user);
    return true;
}

bool getProcessSession(int processId, uint32_t* session, std::string* errorText)
{
    std::ifstream status("/proc/" + std::to_string(processId) + "/status");
    if (!status) {
        *errorText = errorWith("ProcessIdToSessionId()", errno);
        return false;
    }
    std::string line;
    while (std::getline(status, line)) {
        unsigned long realUid = 0;
        if (std::sscanf(line.c_str(), "Uid: %lu", &realUid) == 1) {
            // Another user's environment is theirs to choose: it never moves
            // their process into a session of someone else.
            const uint32_t overridden = realUid == getuid() ? sessionFromEnvironment(processId) : 0;
            *session = overridden != 0 ? overridden : userSession(static_cast<uint32_t>(realUid));
            return true;
        }
    }
    *errorText = errorWith("ProcessIdToSessionId()", ESRCH);
    return false;
}

int currentProcessId()
{
    return static_cast<int>(getpid());
}

}  // namespace harvox::platform
