#pragma once
// Which process owns the other end of a loopback TCP connection, and which
// user session a process belongs to.
//
// A process's session number is its real user id plus 1 (0 means "none").
// A process of this process's own real user whose environment holds
// HARVOX_SESSION_ID=<n> counts as session n instead; tests use it to play
// several sessions as one user. The environment of any other user's process
// is never trusted.
#include <cstdint>
#include <string>

namespace harvox::platform {

// The process that owns the established IPv4 loopback connection whose local
// end is 127.0.0.1:localPort and whose remote end is 127.0.0.1:remotePort
// (read from /proc/net/tcp and the processes' descriptors). False with
// "connection not found" when no process of those this one may inspect
// holds it, or with the failing call and errno.
bool findLoopbackConnectionOwner(unsigned localPort, unsigned remotePort, int* processId,
                                 std::string* errorText);

// The user that made the socket of that same connection (the owner column of
// /proc/net/tcp, which no process can choose); false as above.
bool findLoopbackConnectionUser(unsigned localPort, unsigned remotePort, uint32_t* user,
                                std::string* errorText);

// The session number of the process; false with a text naming the failure.
bool getProcessSession(int processId, uint32_t* session, std::string* errorText);

// The calling process's id.
int currentProcessId();

}  // namespace harvox::platform
