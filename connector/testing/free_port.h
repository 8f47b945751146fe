#pragma once
// Loopback ports for tests that start servers of their own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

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
    address.sin_port = htons(static_cast<uint16_t>(*port));
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The first port of the kernel's range for outgoing connections.
inline unsigned firstEphemeralPort()
{
    unsigned first = 32768, last = 60999;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%u %u", &first, &last) != 2)
            first = 32768;
        std::fclose(range);
    }
    return first;
}

// A port that nobody listens on just now, for a server the test starts
// (0 on a failure). Between this check and the server's bind the port must
// stay free, while other test processes run beside this one: it is taken
// below the range of outgoing connections, so no client socket gets it,
// and it is claimed by a lock on a file named after it, held until this
// process ends, so no other test process picks it.
inline unsigned freePort()
{
    const unsigned first = 10000;
    const unsigned end = firstEphemeralPort();
    if (end <= first + 100)
        return 0;
    const std::string folder = "/tmp/harvox-test-ports";
    mkdir(folder.c_str(), 01777);
    const unsigned count = end - first;
    const unsigned start = static_cast<unsigned>(
        (static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) + getpid()) %
        count);
    for (unsigned i = 0; i < count; ++i) {
        unsigned port = first + (start + i) % count;
        const int claim = open((folder + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (claim < 0)
            continue;
        if (flock(claim, LOCK_EX | LOCK_NB) != 0) {
            close(claim);
            continue;
        }
        const int probe = bindLoopbackPort(&port);
        if (probe < 0) {
            close(claim);
            continue;
        }
        close(probe);
        return port;  // the claim stays open until the process ends
    }
    return 0;
}
