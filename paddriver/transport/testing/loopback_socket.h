#pragma once
// A socket of the tests bound to 127.0.0.1 at a free port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace harvox::testing {

// A close-on-exec socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to
// 127.0.0.1; *port receives the port it got.
inline int boundLoopbackSocket(int type, int* port)
{
    const int handle = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (handle < 0 || bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (handle >= 0)
            close(handle);
        throw std::runtime_error("cannot bind a loopback socket");
    }
    *port = ntohs(address.sin_port);
    return handle;
}

}  // namespace harvox::testing
