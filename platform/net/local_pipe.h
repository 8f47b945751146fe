#pragma once
// Named pipes on one machine, in place of Windows named pipes: a pipe name
// "\\.\pipe\<name>" stands for a Unix-domain stream socket in the folder
// named by HARVOX_PIPE_DIR (default /run/harvox3/pipe), whose file name is
// <name> as encodeEndpointName gives it ("Orvak3\Session\2" gives
// "orvak3%5csession%5c2"; names are compared without regard to case). Names
// of another machine ("\\host\pipe\...") are not pipe names here.
//
// A server keeps one listening socket per name; every instance of the name
// in the process shares it, and connecting an instance accepts the next
// client. A stale socket file left by a process that died is replaced. The
// pipe's access list becomes the socket file's owner and mode 0600 (root,
// the server's own user, or the one user the access list names when the
// server runs as root, may connect; any other client's open fails with
// access denied) and, behind it, a check of the client's credentials
// (SO_PEERCRED) that closes any other client at once. The client in turn
// only talks to a server that runs as root, as its own user or as the user
// it expects. Nothing but the caller's own bytes crosses the socket, so a
// plain AF_UNIX client (curl --unix-socket) speaks to a pipe server.
//
// Results are Windows error numbers: 2 no such pipe, 5 access denied (also:
// the name is served already, for a first instance), 123 not a pipe name,
// 206 a name too long for a socket path, 231 the server did not take the
// client in time, 995 the wait was stopped; other failures as errno values.
#include <string>
#include <vector>

namespace harvox::platform {

// Who may use a pipe besides root and the server's own user: user -1 for
// nobody else.
struct PipeAccess {
    long user;
};

struct PipeInstance;

// Creates an instance of the pipe. A first instance fails with 5 when the
// name is served already, by this process or another one. A file at the
// name that belongs to a user other than root, the server's own and the one
// the access list names is a squatter's: a root server removes it and
// serves, any other fails with 5.
unsigned long createPipeInstance(const char* pipeName, bool firstInstance, const PipeAccess& access,
                                 PipeInstance** instance);

// Waits for a client that passes the access check; 995 when stopEvent (a
// wake event of platform/threads/poll_wait.h) is set first.
unsigned long connectPipeInstance(PipeInstance* instance, int stopEvent);

// Hands the connected socket (non-blocking, close-on-exec) to the caller,
// who closes it; -1 when the instance is not connected.
int takePipeConnection(PipeInstance* instance);

void closePipeInstance(PipeInstance* instance);

// Opens the pipe as a client: the connected socket (non-blocking,
// close-on-exec), or -1 with *error. serverUser: the user the server may run
// as besides root and this process's user (-1 none).
int openPipe(const char* pipeName, long serverUser, unsigned long* error);

// True when a process of root, of this process's user or of serverUser (-1
// none) serves the pipe now: its socket file belongs to one of them and is
// listened on. A file that another user planted does not count.
bool isPipeServed(const char* pipeName, long serverUser);

// The names (after "\\.\pipe\") of the pipes that are served now and begin
// with prefix, compared without regard to case; empty when the folder cannot
// be read.
std::vector<std::string> listPipes(const char* prefix);

}  // namespace harvox::platform
