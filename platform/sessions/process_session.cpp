#include "platform/sessions/process_session.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace harvox::platform {

namespace {

const char kSessionVariable[] = "HARVOX_SESSION_ID=";

std::string errorWith(const char* call, int error)
{
    std::ostringstream text;
    text << call << " failed, error " << error;
    return text.str();
}

// "0100007F:1A0D" (address as the kernel prints the 32-bit value in host
// order, then the port): true when the address is 127.0.0.1 and the port
// the given one.
bool isLoopbackEndpoint(const std::string& field, unsigned port)
{
    const size_t colon = field.find(':');
    if (colon != 8 || field.size() != 13)
        return false;
    const uint32_t address = static_cast<uint32_t>(std::strtoul(field.substr(0, 8).c_str(), nullptr, 16));
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    const unsigned long fieldPort = std::strtoul(field.c_str() + 9, nullptr, 16);
    return bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1 && fieldPort == port;
}

// The row of an established connection in /proc/net/tcp: the socket's inode
// (0 when there is no such row) and the user that made the socket.
struct ConnectionRow {
    unsigned long inode = 0;
    unsigned long user = 0;
};

ConnectionRow findConnectionRow(unsigned localPort, unsigned remotePort, std::string* errorText)
{
    ConnectionRow row;
    std::ifstream table("/proc/net/tcp");
    if (!table) {
        *errorText = errorWith("open(/proc/net/tcp)", errno);
        return row;
    }
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, timeout;
        ConnectionRow found;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> found.user >>
              timeout >> found.inode))
            continue;
        // State 01 is ESTABLISHED.
        if (state == "01" && isLoopbackEndpoint(local, localPort) &&
            isLoopbackEndpoint(remote, remotePort))
            return found;
    }
    return row;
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

// True when one of the process's descriptors is the socket.
bool processHoldsSocket(const char* pid, const std::string& target)
{
    const std::string folder = std::string("/proc/") + pid + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (descriptors == nullptr)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(descriptors);
        if (entry == nullptr)
            break;
        char link[64];
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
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

bool findLoopbackConnectionOwner(unsigned localPort, unsigned remotePort, int* processId,
                                 std::string* errorText)
{
    errorText->clear();
    const unsigned long inode = findConnectionRow(localPort, remotePort, errorText).inode;
    if (inode == 0) {
        if (errorText->empty())
            *errorText = "connection not found";
        return false;
    }
    const std::string target = "socket:[" + std::to_string(inode) + "]";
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
        if (isNumber(entry->d_name) && processHoldsSocket(entry->d_name, target)) {
            *processId = std::atoi(entry->d_name);
            found = true;
        }
    }
    closedir(processes);
    if (!found)
        *errorText = "connection not found";
    return found;
}

bool findLoopbackConnectionUser(unsigned localPort, unsigned remotePort, uint32_t* user,
                                std::string* errorText)
{
    errorText->clear();
    const ConnectionRow row = findConnectionRow(localPort, remotePort, errorText);
    if (row.inode == 0) {
        if (errorText->empty())
            *errorText = "connection not found";
        return false;
    }
    *user = static_cast<uint32_t>(row.user);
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
            *session = overridden != 0 ? overridden : static_cast<uint32_t>(realUid + 1);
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
