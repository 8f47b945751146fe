#include "platform/sessions/process_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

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
// client's many connections), which is therefore looked at first. Only a
// hint: the descriptor is checked as for any other process.
struct LastHolder {
    std::mutex lock;
    uint32_t user = 0;
    int processId = 0;
};
LastHolder gLastHolder;

// True when one of the process's descriptors is the socket; fdFolder is
// the process's descriptor folder, relative to the folder at.
bool processHoldsSocket(int at, const std::string& fdFolder, const std::string& target)
{
    const int folder = openat(at, fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    DIR* descriptors = fdopendir(folder);
    if (descriptors == nullptr) {
        close(folder);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(descriptors);
        if (entry == nullptr)
            break;
        if (entry->d_name[0] == '.')
            continue;  // the folder itself and its parent
        char link[64];
        const ssize_t length = readlinkat(folder, entry->d_name, link, sizeof link);
        found = length > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(length)) == 0;
    }
    closedir(descriptors);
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
    {
        std::lock_guard<std::mutex> hold(gLastHolder.lock);
        if (gLastHolder.user == socket.user)
            hint = gLastHolder.processId;
    }
    if (hint > 0 && processHoldsSocket(AT_FDCWD, "/proc/" + std::to_string(hint) + "/fd", target)) {
        *processId = hint;
        return true;
    }
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        *errorText = errorWith("opendir(/proc)", errno);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(processes);
        if (entry == nullptr)
            break;
        struct stat owner;
        if (isNumber(entry->d_name) && fstatat(dirfd(processes), entry->d_name, &owner, 0) == 0 &&
            owner.st_uid == socket.user &&
            processHoldsSocket(dirfd(processes), std::string(entry->d_name) + "/fd", target)) {
            *processId = std::atoi(entry->d_name);
            found = true;
        }
    }
    closedir(processes);
    if (!found) {
        *errorText = "connection not found";
        return false;
    }
    std::lock_guard<std::mutex> hold(gLastHolder.lock);
    gLastHolder.user = socket.user;
    gLastHolder.processId = *processId;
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
