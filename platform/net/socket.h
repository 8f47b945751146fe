#pragma once
// TCP sockets: the calls the connection and server classes make, on POSIX
// sockets. Every socket made or accepted here is close-on-exec (child
// processes never inherit one) and sends never raise SIGPIPE. Failures return
// -1 or false and leave the error number in errno.
#include <netdb.h>

#include <cstddef>
#include <string>

namespace harvox::platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// The error number of the calling thread's last failed call.
int lastSocketError();

// The call would have blocked.
bool isWouldBlock(int error);
// The peer reset or closed the connection, or it is not connected.
bool isPeerGone(int error);
// An accept failed for a passing reason (reset before accept, no buffers,
// no descriptors left): the caller may try again later.
bool isTransientAcceptError(int error);

// recv(): bytes received, 0 when the peer closed, -1 on failure.
long receiveSome(SocketHandle socket, void* buffer, size_t length);
// send() with MSG_NOSIGNAL: bytes sent, -1 on failure.
long sendSome(SocketHandle socket, const void* buffer, size_t length);
// recv() of one byte with MSG_PEEK | MSG_DONTWAIT: 1, 0 when the peer
// closed, -1 on failure (would-block included).
long peekOne(SocketHandle socket);

void closeSocket(SocketHandle socket);
// Ends receiving on a connected socket (shutdown SHUT_RD): a thread that
// waits for its data wakes and reads its end.
void shutdownReceiving(SocketHandle socket);
// Ends sending on a connected socket (shutdown SHUT_WR): the peer reads
// its end after every byte sent before. False on failure.
bool shutdownSending(SocketHandle socket);
bool setNonBlocking(SocketHandle socket);
// TCP_NODELAY on or off.
bool setNoDelay(SocketHandle socket, bool on);

// An end of a connection: the family as the system numbers it, the address
// bytes in network order, and the port in host order.
struct SocketName {
    int family;
    bool isIPv4;
    bool isIPv6;
    unsigned char address[16];
    size_t addressLength;
    unsigned port;
};

// getsockname() and getpeername().
bool localName(SocketHandle socket, SocketName& name);
bool peerName(SocketHandle socket, SocketName& name);

// An address to listen on, as getaddrinfo() found it.
struct ListenEndpoint {
    int family;
    int type;
    int protocol;
    unsigned char address[128];
    unsigned addressLength;
};

// getaddrinfo() with the hints passive, stream, TCP and IPv4 or IPv6; a null
// or empty host gives every local address. The first address found goes to
// endpoint. Returns 0, or the getaddrinfo() error with its text in errorText
// and tryAgain set for a passing failure.
int resolveListenEndpoint(const char* host, const char* port, bool ipv6, ListenEndpoint& endpoint,
                          std::string& errorText, bool& tryAgain);

// getaddrinfo() for a connection: stream, TCP, IPv4 only or (anyFamily)
// any family; the first address found goes to endpoint. Results as above.
int resolveConnectEndpoint(const char* host, const char* service, bool anyFamily, ListenEndpoint& endpoint,
                           std::string& errorText, bool& tryAgain);
// connect() to the endpoint; on a non-blocking socket -1 with EINPROGRESS
// while the connection is under way.
bool startConnect(SocketHandle socket, const ListenEndpoint& endpoint);
// The outcome of a connect that was under way (SO_ERROR): 0 or its errno.
int connectOutcome(SocketHandle socket);
bool setBlocking(SocketHandle socket, bool blocking);
// The numeric text of 4 (IPv4) or 16 (IPv6) address bytes (getnameinfo with
// NI_NUMERICHOST); false for another length.
bool numericAddressText(const unsigned char* address, int length, char* text, size_t size);

// socket() for the endpoint, close-on-exec.
SocketHandle openSocket(const ListenEndpoint& endpoint);
// SO_REUSEADDR on.
bool setReuseAddress(SocketHandle socket);
bool bindSocket(SocketHandle socket, const ListenEndpoint& endpoint);
bool listenSocket(SocketHandle socket, int backlog);
// accept4(): the new socket is close-on-exec and non-blocking.
SocketHandle acceptConnection(SocketHandle listener);

// The calls that reach other hosts, through the test-network guard
// (network_guard.h): a refusal fails with errno EPERM.
// connect(); EINTR is not retried (the connection goes on in the background).
int connectSocket(SocketHandle socket, const void* address, unsigned addressLength);
// sendto() with MSG_NOSIGNAL: bytes sent, -1 on failure.
long sendTo(SocketHandle socket, const void* buffer, size_t length, const void* address, unsigned addressLength);
// getaddrinfo() (hints as the system takes them, null for none); a refused
// name gives EAI_SYSTEM with errno EPERM.

int lookupHost(const char* host, const char* service, const struct addrinfo* hints, struct addrinfo** found);

// A blocking IPv4 connection to host:port (numeric address), close-on-exec.
// For clients of loopback servers, tests among them.
SocketHandle connectIPv4(const char* host, unsigned port);

}  // namespace harvox::platform
