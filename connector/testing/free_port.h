#pragma once
// Loopback ports for tests that start servers of their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP socket bound to a free loopback port, that port in *port; -1 on a
// failure. The caller closes it.
inline int bindLoopbackPort(unsigned* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A port that nobody listens on just now (0 on a failure).
inline unsigned freePort()
{
    unsigned port = 0;
    const int fd = bindLoopbackPort(&port);
    if (fd >= 0)
        close(fd);
    return port;
}
