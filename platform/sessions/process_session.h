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

#include "platform/sessions/loopback_socket.h"

namespace harvox::platform {

// The process that holds the socket, looked for among the processes of the
// socket's user only (those whose /proc entry that user owns), first in the
// process that held the last socket found of that user. False with
// "connection not found" when none of those that this process may inspect
// holds it, or with the failing call and errno.
bool findSocketHolder(const LoopbackSocket& socket, int* processId, std::string* errorText);

// The session of the process that holds the socket. A socket that another
// user than this process's real user made is in that user's session: no
// process is looked at. One that this process's own user made is in the
// session of the process that holds it, which its environment may choose:
// only the processes of the user in another session than the user's own
// are looked through, and a socket none of them holds is in the user's own.
bool findSocketSession(const LoopbackSocket& socket, uint32_t* session, std::string* errorText);

// The session number of the process; false with a text naming the failure.
bool getProcessSession(int processId, uint32_t* session, std::string* errorText);

// The calling process's id.
int currentProcessId();

}  // namespace harvox::platform
