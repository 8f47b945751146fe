#pragma once
// One connected IPv4 loopback TCP socket as the kernel records it, asked
// of the kernel for that one socket by its two ends, addresses and ports
// (the socket diagnostics of netlink, sock_diag): the cost does not grow
// with the sockets of the machine.
#include <cstdint>
#include <string>

namespace harvox::platform {

struct LoopbackSocket {
    uint32_t user = 0;   // the user that made the socket, which no process can choose
    uint64_t inode = 0;  // what the descriptors of the processes that hold it link to
    // When it was found (steadyNanoseconds()), 0 when not known: every
    // process that held it then had started by that time.
    uint64_t seenAt = 0;
};

// A steady clock in nanoseconds, never 0.
uint64_t steadyNanoseconds();

// One end of an IPv4 connection: its address, in the order of the bytes on
// the wire (any of 127.0.0.0/8 for loopback), and its port.
struct LoopbackEnd {
    unsigned char address[4] = {127, 0, 0, 1};
    unsigned port = 0;
};

// 127.0.0.1:port.
inline LoopbackEnd localhostEnd(unsigned port)
{
    LoopbackEnd end;
    end.port = port;
    return end;
}

// The connected socket whose local end is local and whose remote end is
// remote, and that a process still holds: established, or half-closed by
// either side (a page that ended its sending side after its request still
// reads the answer), never in TIME_WAIT. False
// with "connection not found" when there is none, with a text that begins
// "socket diagnostics for TCP unavailable" when there are none to ask (the
// kernel's inet_diag and tcp_diag modules are missing, or an emulator has
// no such netlink family), or with the failing call and errno.
bool findLoopbackSocket(const LoopbackEnd& local, const LoopbackEnd& remote, LoopbackSocket* socket,
                        std::string* errorText);

}  // namespace harvox::platform
