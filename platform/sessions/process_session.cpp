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
#include <vector>

#include "platform/sessions/session_user.h"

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

// Where the last socket was found, per user: the next socket of that user
// is most likely held by the same process (a browser's network process, a
// client's many connections), which is therefore looked at first, from the
// descriptor that held the last one on. Only a hint: the descriptor is
// checked as for any other process.
struct LastHolder {
    std::mutex lock;
    uint32_t user = 0;
    int processId = 0;
    int descriptor = -1;
};
LastHolder gLastHolder;

// Descriptors of the directory /proc/<pid>/fd are at the position of their
// number plus 2 ("." and ".." come first).
constexpr off_t kFirstDescriptorPosition = 2;
// Descriptors looked at per step of the walk from the top down.
constexpr int kWindow = 64;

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

bool descriptorIs(int folder, int descriptor, const std::string& target)
{
    char link[64];
    const ssize_t length = readlinkat(folder, std::to_string(descriptor).c_str(), link, sizeof link);
    return length > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(length)) == 0;
}

// The descriptor of the process that is the socket, or -1; fdFolder is the
// process's descriptor folder, relative to the folder at. The descriptor
// of the hint is looked at first, then the others from the highest down: a
// new connection's socket is mostly among a process's newest descriptors,
// so that a process with thousands of them costs a few looks, not a look
// at each.
int findDescriptor(int at, const std::string& fdFolder, const std::string& target, int hint)
{
    const int folder = openat(at, fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    int found = hint >= 0 && descriptorIs(folder, hint, target) ? hint : -1;
    // Above every descriptor: a bound doubled until none is at or above it.
    int top = kWindow;
    while (found < 0 && top < INT_MAX / 2 && !descriptorsFrom(folder, top, 1).empty())
        top *= 2;
    while (found < 0 && top > 0) {
        const int low = std::max(0, top - kWindow);
        const std::vector<int> window = descriptorsFrom(folder, low);
        for (auto d = window.rbegin(); d != window.rend() && found < 0; ++d) {
            if (*d < top && *d != hint && descriptorIs(folder, *d, target))
                found = *d;
        }
        top = low;
    }
    close(folder);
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
    errorText->clear();
    const std::string target = "socket:[" + std::to_string(socket.inode) + "]";
    int hint = 0;
    int hintDescriptor = -1;
    {
        std::lock_guard<std::mutex> hold(gLastHolder.lock);
        if (gLastHolder.user == socket.user) {
            hint = gLastHolder.processId;
            hintDescriptor = gLastHolder.descriptor;
        }
    }
    int descriptor = -1;
    if (hint > 0)
        descriptor = findDescriptor(AT_FDCWD, "/proc/" + std::to_string(hint) + "/fd", target, hintDescriptor);
    if (descriptor >= 0) {
        *processId = hint;
    } else {
        DIR* processes = opendir("/proc");
        if (processes == nullptr) {
            *errorText = errorWith("opendir(/proc)", errno);
            return false;
        }
        while (descriptor < 0) {
            const dirent* entry = readdir(processes);
            if (entry == nullptr)
                break;
            struct stat owner;
            if (isNumber(entry->d_name) && std::atoi(entry->d_name) != hint &&
                fstatat(dirfd(processes), entry->d_name, &owner, 0) == 0 && owner.st_uid == socket.user) {
                descriptor = findDescriptor(dirfd(processes), std::string(entry->d_name) + "/fd", target, -1);
                if (descriptor >= 0)
                    *processId = std::atoi(entry->d_name);
            }
        }
        closedir(processes);
        if (descriptor < 0) {
            *errorText = "connection not found";
            return false;
        }
    }
    std::lock_guard<std::mutex> hold(gLastHolder.lock);
    gLastHolder.user = socket.user;
    gLastHolder.processId = *processId;
    gLastHolder.descriptor = descriptor;
    return true;
}

bool findSocketSession(const LoopbackSocket& socket, uint32_t* session, std::string* errorText)
{
    errorText->clear();
    if (socket.user != getuid()) {
        *session = userSession(socket.user);
        return true;
    }
    int processId = 0;
    return findSocketHolder(socket, &processId, errorText) && getProcessSession(processId, session, errorText);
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
