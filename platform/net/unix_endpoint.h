#pragma once
// Unix-domain stream sockets that stand for named local endpoints (pipes,
// service control channels): file names for endpoint names, listening,
// connecting, and the check of the peer's credentials.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

namespace harvox::platform {

// A file name for any name, case kept: every byte other than an ASCII
// letter, digit, '.', '_' or '-' as %XX (lower-case hex digits).
std::string encodeFileName(const std::string& name);

// The file name for an endpoint name: ASCII letters in lower case (names
// are compared without regard to case), every byte other than a letter,
// digit, '.', '_' or '-' as %XX. "Orvak3\Session\2" gives
// "orvak3%5csession%5c2".
std::string encodeEndpointName(const std::string& name);

// The reverse; false for a file name that encodeEndpointName cannot give.
bool decodeEndpointName(const std::string& fileName, std::string* name);

// A new listening socket (close-on-exec) bound to path, which must not
// exist; -1 with errno (ENAMETOOLONG when the path does not fit).
int listenAt(const std::string& path, int backlog);

// A socket (close-on-exec) connected to the endpoint at path; -1 with errno.
int connectTo(const std::string& path);

// True when the peer of the connected socket runs as root, as this
// process's effective user, or as extraUser (-1: nobody else).
bool peerIsTrusted(int socket, long extraUser);

// The user of the process at the other end of a connected Unix-domain
// socket; false for any other descriptor.
bool peerUser(int socket, uid_t* user);

// Sends or receives exactly size bytes, waiting at most timeoutMs for each
// part (-1: no limit); false with errno (ETIMEDOUT, ECONNRESET for a peer
// that closed).
bool sendExactly(int socket, const void* data, size_t size, int timeoutMs);
bool receiveExactly(int socket, void* data, size_t size, int timeoutMs);

}  // namespace harvox::platform
