/*
 * Turns endpoint names into file names and back, opens listening or connected Unix-domain sockets
 * on paths, and moves data of a known length over them. Listening and connecting share one route:
 * the address is filled in first, then a socket is made and handed to the call that binds or
 * connects it. Failures of these calls travel through errno, so cleanup must keep the value it
 * had. A returned descriptor belongs to the caller.
 */
#include "platform/net/unix_endpoint.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace harvox::platform {

namespace {

// Capitals are left out because endpoint names are lowered before encoding; encodeFileName lets
// them through by its own test.
bool keepsItself(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Upper-case digits give -1, so "%5C" is refused where "%5c" is read.
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

bool addressOf(const std::string& path, sockaddr_un* address)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The terminating zero byte needs room too: of the 108 bytes Linux has here, a path may use
    // 107. An empty path would leave a leading zero byte, which Linux takes as an abstract name,
    // not a file.
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        errno = path.empty() ? ENOENT : ENAMETOOLONG;
        return false;
    }
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits until the socket is ready for events; false with errno ETIMEDOUT.
bool waitReady(int socket, short events, int timeoutMs)
{
    pollfd item = {socket, events, 0};
    for (;;) {
        const int ready = poll(&item, 1, timeoutMs);
        // An error or a hang-up counts as ready as well; the send or receive that follows reports
        // it.
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

std::string encodeFileName(const std::string& name)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : name) {
        // Where char is signed, a byte above 127 would be negative and c >> 4 no valid index into
        // kHex.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (keepsItself(c) || (c >= 'A' && c <= 'Z')) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string encodeEndpointName(const std::string& name)
{
    std::string lower = name;
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return encodeFileName(lower);
}

bool decodeEndpointName(const std::string& fileName, std::string* name)
{
    name->clear();
    for (size_t i = 0; i < fileName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(fileName[i]);
        if (keepsItself(c)) {
            name->push_back(static_cast<char>(c));
            continue;
        }
        // An escape needs two bytes after the '%': "%5c" passes with i + 2 = 2 below size 3, "%5"
        // does not. A bare capital is refused here too.
        if (c != '%' || i + 2 >= fileName.size()) {
            return false;
        }
        const int high = hexValue(fileName[i + 1]);
        const int low = hexValue(fileName[i + 2]);
        // An escape for a byte that keeps itself is refused: "%61" would be a second spelling of
        // "a".
        if (high < 0 || low < 0 || keepsItself(static_cast<unsigned char>(high * 16 + low))) {
            return false;
        }
        name->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

namespace {

// A new socket (close-on-exec) on which act(socket, address) succeeded; -1
// with errno.
template <typename Act>
int socketFor(const std::string& path, Act act)
{
    sockaddr_un address;
    if (!addressOf(path, &address)) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && !act(fd, reinterpret_cast<sockaddr*>(&address))) {
        // close may change errno, and the caller needs the reason act failed.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

int listenAt(const std::string& path, int backlog)
{
    return socketFor(path, [backlog](int fd, const sockaddr* address) {
        return bind(fd, address, sizeof(sockaddr_un)) == 0 && listen(fd, backlog) == 0;
    });
}

int connectTo(const std::string& path)
{
    return socketFor(path, [](int fd, const sockaddr* address) {
        return connect(fd, address, sizeof(sockaddr_un)) == 0;
    });
}

bool peerIsTrusted(int socket, long extraUser)
{
    uid_t user = 0;
    // user starts as 0, which is root, so a failed lookup must return before the comparison.
    if (!peerUser(socket, &user)) {
        return false;
    }
    // The sign is tested before the cast, since -1 would turn into the largest uid.
    return user == 0 || user == geteuid() || (extraUser >= 0 && user == static_cast<uid_t>(extraUser));
}

bool peerUser(int socket, uid_t* user)
{
    sockaddr_storage address{};
    socklen_t addressLength = sizeof address;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The family is checked first because SO_PEERCRED can succeed on other sockets without naming
    // a real user.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
        address.ss_family != AF_UNIX || getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    *user = credentials.uid;
    return true;
}

namespace {

// Moves exactly size bytes in one direction; see sendExactly.
bool moveExactly(int socket, char* bytes, size_t size, int timeoutMs, bool sending)
{
    bool tryAtOnce = true;  // waits only once the socket was not ready
    while (size > 0) {
        if (!tryAtOnce && !waitReady(socket, sending ? POLLOUT : POLLIN, timeoutMs)) {
            return false;
        }
        // MSG_DONTWAIT keeps a blocking socket from waiting past the timeout, and MSG_NOSIGNAL
        // turns SIGPIPE into an EPIPE error.
        const ssize_t moved = sending ? send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                      : recv(socket, bytes, size, MSG_DONTWAIT);
        // size is above zero here, so a receive of 0 bytes means the peer has closed.
        if (moved == 0 && !sending) {
            errno = ECONNRESET;
            return false;
        }
        if (moved < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        // With 10 bytes wanted and 4 received, the other 6 are tried at once; EAGAIN then leads to
        // a wait with a fresh timeout.
        tryAtOnce = moved > 0;
        if (moved > 0) {
            bytes += moved;
            size -= static_cast<size_t>(moved);
        }
    }
    return true;
}

}  // namespace

bool sendExactly(int socket, const void* data, size_t size, int timeoutMs)
{
    // The cast only serves the shared signature: when sending, the bytes are just read.
    return moveExactly(socket, static_cast<char*>(const_cast<void*>(data)), size, timeoutMs, true);
}

bool receiveExactly(int socket, void* data, size_t size, int timeoutMs)
{
    return moveExactly(socket, static_cast<char*>(data), size, timeoutMs, false);
}

}  // namespace harvox::platform
