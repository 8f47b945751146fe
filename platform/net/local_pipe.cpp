#include "platform/net/local_pipe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/base/error_numbers.h"
#include "platform/files/folder.h"
#include "platform/threads/poll_wait.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

struct PipeInstance {
    std::string path;
    int listener;
    long accessUser;
    int connected;
};

namespace {

const char kPipePrefix[] = "\\\\.\\pipe\\";
const size_t kPipePrefixLength = sizeof kPipePrefix - 1;
// The kernel's flag of a listening socket in /proc/net/unix.
const unsigned long kAcceptingConnections = 0x10000;

struct Listener {
    int socket;
    int instances;
};

std::mutex gLock;
std::map<std::string, Listener> gListeners;  // this process's, by socket path

std::string pipeFolder()
{
    const char* folder = std::getenv("HARVOX_PIPE_DIR");
    return (folder != nullptr && *folder != '\0') ? folder : "/run/harvox3/pipe";
}

unsigned long socketPath(const char* pipeName, std::string* path)
{
    if (pipeName == nullptr || strncasecmp(pipeName, kPipePrefix, kPipePrefixLength) != 0 ||
        pipeName[kPipePrefixLength] == '\0') {
        return HX_ERROR_INVALID_NAME;
    }
    *path = pipeFolder() + "/" + encodeEndpointName(pipeName + kPipePrefixLength);
    return path->size() < sizeof(sockaddr_un::sun_path) ? HX_ERROR_SUCCESS : HX_ERROR_FILENAME_EXCED_RANGE;
}

// The paths on which some process of the machine listens now.
std::set<std::string> listeningPaths()
{
    std::set<std::string> paths;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, path;
        if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path &&
            (std::strtoul(flags.c_str(), nullptr, 16) & kAcceptingConnections) != 0) {
            paths.insert(path);
        }
    }
    return paths;
}

// Makes the pipe folder when it is missing: open to every user, sticky, so
// that the workers of all users can make their pipes and none can remove
// another's.
void makePipeFolder()
{
    const std::string folder = pipeFolder();
    struct stat status;
    if (stat(folder.c_str(), &status) != 0 && makeFolders(folder, 0755) == 0) {
        chmod(folder.c_str(), 01777);
    }
}

// A file at the pipe's name that belongs to neither root, nor this server's
// user, nor the user its access list names was put there by someone else.
bool isSquatted(const struct stat& status, long accessUser)
{
    return status.st_uid != 0 && status.st_uid != geteuid() &&
           (accessUser < 0 || status.st_uid != static_cast<uid_t>(accessUser));
}

// Binds a new listening socket at path, replacing a stale socket file. Only
// the socket's owner (and root) may connect to it: the server's own user, or
// the user the access list names when the server runs as root. Root removes
// a squatter's file, even one that is listened on; any other server reports
// it (5), as it does a name that its rightful owner serves already.
unsigned long bindListener(const std::string& path, long accessUser, int* listener)
{
    makePipeFolder();
    struct stat status;
    const bool exists = lstat(path.c_str(), &status) == 0;
    if (exists && isSquatted(status, accessUser)) {
        if (geteuid() != 0 || unlink(path.c_str()) != 0) {
            return HX_ERROR_ACCESS_DENIED;
        }
    } else if (exists && (listeningPaths().count(path) != 0 || !S_ISSOCK(status.st_mode) ||
                          unlink(path.c_str()) != 0)) {
        return HX_ERROR_ACCESS_DENIED;
    }
    *listener = listenAt(path, SOMAXCONN);
    if (*listener < 0) {
        return errno == EADDRINUSE ? HX_ERROR_ACCESS_DENIED : errorFromErrno(errno);
    }
    if (geteuid() == 0 && accessUser >= 0 && chown(path.c_str(), static_cast<uid_t>(accessUser), -1) != 0) {
        const int saved = errno;
        close(*listener);
        unlink(path.c_str());
        return errorFromErrno(saved);
    }
    chmod(path.c_str(), 0600);
    fcntl(*listener, F_SETFL, O_NONBLOCK);
    return HX_ERROR_SUCCESS;
}

}  // namespace

unsigned long createPipeInstance(const char* pipeName, bool firstInstance, const PipeAccess& access,
                                 PipeInstance** instance)
{
    std::string path;
    const unsigned long error = socketPath(pipeName, &path);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard<std::mutex> hold(gLock);
    auto found = gListeners.find(path);
    if (found != gListeners.end() && firstInstance) {
        return HX_ERROR_ACCESS_DENIED;
    }
    if (found == gListeners.end()) {
        int listener = -1;
        const unsigned long bound = bindListener(path, access.user, &listener);
        if (bound != HX_ERROR_SUCCESS) {
            return bound;
        }
        found = gListeners.emplace(path, Listener{listener, 0}).first;
    }
    ++found->second.instances;
    *instance = new PipeInstance{path, found->second.socket, access.user, -1};
    return HX_ERROR_SUCCESS;
}

unsigned long connectPipeInstance(PipeInstance* instance, int stopEvent)
{
    WaitItem items[] = {{stopEvent, kWaitReadable, 0}, {instance->listener, kWaitReadable, 0}};
    for (;;) {
        if (waitForAny(items, 2, -1) < 0) {
            return errorFromErrno(errno);
        }
        if (items[0].found != 0) {
            return HX_ERROR_OPERATION_ABORTED;
        }
        const int client = accept4(instance->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return errorFromErrno(errno);
        }
        if (peerIsTrusted(client, instance->accessUser)) {
            instance->connected = client;
            return HX_ERROR_SUCCESS;
        }
        close(client);  // refused: its open fails with access denied
    }
}

int takePipeConnection(PipeInstance* instance)
{
    const int connected = instance->connected;
    instance->connected = -1;
    return connected;
}

void closePipeInstance(PipeInstance* instance)
{
    if (instance == nullptr) {
        return;
    }
    if (instance->connected >= 0) {
        close(instance->connected);
    }
    {
        std::lock_guard<std::mutex> hold(gLock);
        const auto found = gListeners.find(instance->path);
        if (found != gListeners.end() && --found->second.instances == 0) {
            close(found->second.socket);
            unlink(instance->path.c_str());
            gListeners.erase(found);
        }
    }
    delete instance;
}

int openPipe(const char* pipeName, long serverUser, unsigned long* error)
{
    std::string path;
    *error = socketPath(pipeName, &path);
    if (*error != HX_ERROR_SUCCESS) {
        return -1;
    }
    const int socket = connectTo(path);
    if (socket < 0) {
        *error = errno == ECONNREFUSED ? HX_ERROR_FILE_NOT_FOUND
                 : errno == EAGAIN     ? HX_ERROR_PIPE_BUSY
                                       : errorFromErrno(errno);
        return -1;
    }
    if (!peerIsTrusted(socket, serverUser)) {
        *error = HX_ERROR_ACCESS_DENIED;
        close(socket);
        return -1;
    }
    fcntl(socket, F_SETFL, O_NONBLOCK);
    return socket;
}

bool isPipeServed(const char* pipeName, long serverUser)
{
    std::string path;
    struct stat status;
    if (socketPath(pipeName, &path) != HX_ERROR_SUCCESS || lstat(path.c_str(), &status) != 0 ||
        !S_ISSOCK(status.st_mode)) {
        return false;
    }
    const bool trusted = status.st_uid == 0 || status.st_uid == geteuid() ||
                         (serverUser >= 0 && status.st_uid == static_cast<uid_t>(serverUser));
    return trusted && listeningPaths().count(path) != 0;
}

std::vector<std::string> listPipes(const char* prefix)
{
    std::vector<std::string> names;
    const std::string folder = pipeFolder();
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return names;
    }
    const std::set<std::string> served = listeningPaths();
    const size_t prefixLength = prefix == nullptr ? 0 : std::strlen(prefix);
    while (const dirent* entry = readdir(listing)) {
        std::string name;
        if (decodeEndpointName(entry->d_name, &name) && served.count(folder + "/" + entry->d_name) != 0 &&
            strncasecmp(name.c_str(), prefix == nullptr ? "" : prefix, prefixLength) == 0) {
            names.push_back(name);
        }
    }
    closedir(listing);
    return names;
}

}  // namespace harvox::platform
