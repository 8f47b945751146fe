#pragma once
// Whether a listening TCP socket's accept queue is full, so that further
// connection attempts hang: for a listening socket the kernel's connection
// information counts the queue in tcpi_unacked and its bound in
// tcpi_sacked.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace harvox::testing {

inline bool acceptQueueFull(int listening)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(listening, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_unacked > info.tcpi_sacked;
}

}  // namespace harvox::testing
