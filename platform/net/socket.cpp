/*
 * Wraps the POSIX socket calls so that callers see one style of result: a value or true on
 * success, -1 or false with errno on failure. A server resolves an endpoint, opens a socket from
 * it, then binds, listens and accepts; a client resolves, opens and connects, or uses the IPv4
 * shortcut. Connects, sends to an address and host lookups pass the test-network guard before they
 * reach the system. The functions keep no state, and the handles they return belong to the caller,
 * who must close them.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/network_guard.h"

namespace harvox::platform {

int lastSocketError()
{
    return errno;
}

bool isWouldBlock(int error)
{
    // POSIX lets the two numbers differ, though on Linux they are the same.
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool isPeerGone(int error)
{
    return error == ECONNRESET || error == ENOTCONN || error == EPIPE;
}

bool isTransientAcceptError(int error)
{
    // An error outside this list, such as EBADF, means that trying again would not help.
    return error == ECONNABORTED || error == ENOBUFS || error == ENOMEM || error == EMFILE ||
           error == ENFILE || error == EPROTO || error == EINTR;
}

long receiveSome(SocketHandle socket, void* buffer, size_t length)
{
    for (;;) {
        const ssize_t n = recv(socket, buffer, length, 0);
        // errno means something only when n is negative, so n is tested first. A 0 is the peer's
        // end of data and is returned at once.
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

long sendSome(SocketHandle socket, const void* buffer, size_t length)
{
    for (;;) {
        // May take fewer bytes than asked, above all on a non-blocking socket; the caller sends
        // the rest. To a closed peer the flag gives EPIPE in place of a signal that would kill the
        // process.
        const ssize_t n = send(socket, buffer, length, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

long peekOne(SocketHandle socket)
{
    unsigned char octet = 0;
    // The byte stays in the queue, so the next receiveSome still delivers it. MSG_DONTWAIT keeps
    // this from waiting even on a blocking socket.
    return static_cast<long>(recv(socket, &octet, 1, MSG_PEEK | MSG_DONTWAIT));
}

void closeSocket(SocketHandle socket)
{
    if (socket != kInvalidSocket) {
        close(socket);
    }
}

void shutdownReceiving(SocketHandle socket)
{
    if (socket != kInvalidSocket) {
        shutdown(socket, SHUT_RD);
    }
}

bool shutdownSending(SocketHandle socket)
{
    return shutdown(socket, SHUT_WR) == 0;
}

bool setNonBlocking(SocketHandle socket)
{
    const int flags = fcntl(socket, F_GETFL, 0);
    // The present flags are read first and written back with the new bit, since F_SETFL replaces
    // the whole set.
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setNoDelay(SocketHandle socket, bool on)
{
    const int value = on ? 1 : 0;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

namespace {

void fillName(const sockaddr_storage& storage, SocketName& name)
{
    // For a family other than the two below, the name keeps its family number with both flags
    // false and a length of 0.
    memset(&name, 0, sizeof name);
    name.family = storage.ss_family;
    if (storage.ss_family == AF_INET) {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
        name.isIPv4 = true;
        memcpy(name.address, &in4.sin_addr, 4);
        name.addressLength = 4;
        name.port = ntohs(in4.sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        name.isIPv6 = true;
        memcpy(name.address, &in6.sin6_addr, 16);
        name.addressLength = 16;
        name.port = ntohs(in6.sin6_port);
    }
}

}  // namespace

namespace {

// getsockname and getpeername have the same signature, so the caller passes the one it wants. On
// failure name is left as it was.
bool askName(SocketHandle socket, SocketName& name, int (*ask)(int, sockaddr*, socklen_t*))
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (ask(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    fillName(storage, name);
    return true;
}

}  // namespace

bool localName(SocketHandle socket, SocketName& name)
{
    return askName(socket, name, getsockname);
}

bool peerName(SocketHandle socket, SocketName& name)
{
    return askName(socket, name, getpeername);
}

namespace {

int resolveEndpoint(const char* host, const char* port, int flags, int family, ListenEndpoint& endpoint,
                    std::string& errorText, bool& tryAgain)
{
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int error = lookupHost(host, port, &hints, &found);
    // Written on success too, so a value left from an earlier attempt does not linger.
    tryAgain = error == EAI_AGAIN;
    if (error != 0) {
        // EAI_SYSTEM says that the cause is in errno, so gai_strerror would hide it. A lookup the
        // guard refused thus reads as the text for EPERM.
        errorText = error == EAI_SYSTEM ? strerror(errno) : gai_strerror(error);
        return error;
    }
    endpoint.family = found->ai_family;
    endpoint.type = found->ai_socktype;
    endpoint.protocol = found->ai_protocol;
    // A longer address than the 128 bytes of the field gives length 0 and copies nothing. An IPv4
    // address takes 16 bytes and an IPv6 one 28 on Linux.
    endpoint.addressLength = found->ai_addrlen <= sizeof endpoint.address ? found->ai_addrlen : 0;
    memcpy(endpoint.address, found->ai_addr, endpoint.addressLength);
    // The endpoint holds copies, so it stays valid after the list is freed.
    freeaddrinfo(found);
    return 0;
}

}  // namespace

int resolveListenEndpoint(const char* host, const char* port, bool ipv6, ListenEndpoint& endpoint,
                          std::string& errorText, bool& tryAgain)
{
    // getaddrinfo takes a null host, not an empty one, as the wildcard address when AI_PASSIVE is
    // set. The null host also passes the guard without a lookup.
    return resolveEndpoint(host != nullptr && *host != '\0' ? host : nullptr, port, AI_PASSIVE,
                           ipv6 ? AF_INET6 : AF_INET, endpoint, errorText, tryAgain);
}

int resolveConnectEndpoint(const char* host, const char* service, bool anyFamily, ListenEndpoint& endpoint,
                           std::string& errorText, bool& tryAgain)
{
    // Without AI_PASSIVE a null host would mean loopback, not the wildcard address.
    return resolveEndpoint(host, service, 0, anyFamily ? AF_UNSPEC : AF_INET, endpoint, errorText, tryAgain);
}

bool startConnect(SocketHandle socket, const ListenEndpoint& endpoint)
{
    // False covers both a failure and a connection under way; EINPROGRESS in errno marks the
    // second. The caller then waits until the socket is writable and asks connectOutcome.
    return connectSocket(socket, endpoint.address, endpoint.addressLength) == 0;
}

int connectOutcome(SocketHandle socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so a second call would give 0. It is 0 while the connection
    // is still pending too, hence the wait for writability first.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

bool setBlocking(SocketHandle socket, bool blocking)
{
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

bool numericAddressText(const unsigned char* address, int length, char* text, size_t size)
{
    // getnameinfo wants a whole socket address, so one is built around the bare bytes with port 0.
    sockaddr_storage storage{};
    socklen_t storageSize = 0;
    if (length == 4) {
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        memcpy(&in->sin_addr, address, 4);
        storageSize = sizeof *in;
    } else if (length == 16) {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        memcpy(&in6->sin6_addr, address, 16);
        storageSize = sizeof *in6;
    } else {
        return false;
    }
    return getnameinfo(reinterpret_cast<const sockaddr*>(&storage), storageSize, text, static_cast<socklen_t>(size),
                       nullptr, 0, NI_NUMERICHOST) == 0;
}

SocketHandle openSocket(const ListenEndpoint& endpoint)
{
    // Close-on-exec is asked for at creation; set by a later fcntl, it would leave a gap in which
    // another thread could fork and exec.
    return socket(endpoint.family, endpoint.type | SOCK_CLOEXEC, endpoint.protocol);
}

bool setReuseAddress(SocketHandle socket)
{
    const int one = 1;
    // Has to be set before bindSocket to matter there: it lets a restarted server bind its port
    // while old connections are in TIME_WAIT.
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool bindSocket(SocketHandle socket, const ListenEndpoint& endpoint)
{
    return bind(socket, reinterpret_cast<const sockaddr*>(endpoint.address), endpoint.addressLength) == 0;
}

bool listenSocket(SocketHandle socket, int backlog)
{
    return listen(socket, backlog) == 0;
}

SocketHandle acceptConnection(SocketHandle listener)
{
    for (;;) {
        // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both
        // flags are asked for here. The peer's address is not taken; peerName gives it later.
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted >= 0 || errno != EINTR) {
            return accepted;
        }
    }
}

int connectSocket(SocketHandle socket, const void* address, unsigned addressLength)
{
    const auto* target = static_cast<const sockaddr*>(address);
    // The guard has set errno by now, so the -1 reads like a failed connect.
    if (!networkDestinationAllowed(target, addressLength, "connect to")) {
        return -1;
    }
    return connect(socket, target, addressLength);
}

long sendTo(SocketHandle socket, const void* buffer, size_t length, const void* address, unsigned addressLength)
{
    const auto* target = static_cast<const sockaddr*>(address);
    // Asked once, outside the retry loop, because the target stays the same. A null address, as
    // for a connected socket, is allowed.
    if (!networkDestinationAllowed(target, addressLength, "send to")) {
        return -1;
    }
    for (;;) {
        const ssize_t n = sendto(socket, buffer, length, MSG_NOSIGNAL, target, addressLength);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

int lookupHost(const char* host, const char* service, const struct addrinfo* hints, struct addrinfo** found)
{
    // On a refusal the result pointer is cleared, so the caller is not left with a stale list.
    if (!networkLookupAllowed(host)) {
        *found = nullptr;
        return EAI_SYSTEM;
    }
    return getaddrinfo(host, service, hints, found);
}

SocketHandle connectIPv4(const char* host, unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        // inet_pton leaves errno alone when the text is malformed. Names are not resolved here, so
        // "localhost" ends in EINVAL as well.
        errno = EINVAL;
        return kInvalidSocket;
    }
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        return kInvalidSocket;
    }
    if (connectSocket(s, &address, sizeof address) != 0) {
        // close may overwrite errno, and the caller needs the reason the connect failed, such as
        // the guard's EPERM.
        const int error = errno;
        close(s);
        errno = error;
        return kInvalidSocket;
    }
    return s;
}

}  // namespace harvox::platform
