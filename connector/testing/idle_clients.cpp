// Test equipment: a local user who starves a loopback server of its
// connections.
//
//     idle_clients PORT COUNT [flood|churn|byte]
//
// Holds COUNT connections to 127.0.0.1:PORT open without ever sending a
// byte (with "flood": sending request after request, pipelined, and never
// reading an answer; with "churn": closing each one as soon as it is
// connected; with "byte": sending the first byte of a request and no
// more), and opens a new one at once for every one that is closed.
// Prints "ready" when COUNT are connected, and at its end (its standard
// input closed) "reopened N" with the number of connections the server
// closed.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int connectTo(unsigned port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Client {
    int fd = -1;
    bool connected = false;
};

const char kRequest[] = "POST /capture/stop HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";

// Sends as many whole requests as the socket takes now (a request cut
// short is finished on the next call); false when the connection is gone.
bool flood(int fd, size_t& sentOfRequest)
{
    constexpr size_t kLength = sizeof kRequest - 1;
    for (int i = 0; i < 100; ++i) {
        const ssize_t sent = send(fd, kRequest + sentOfRequest, kLength - sentOfRequest, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        sentOfRequest = (sentOfRequest + static_cast<size_t>(sent)) % kLength;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc == 4 ? argv[3] : "";
    const bool flooding = std::strcmp(mode, "flood") == 0;
    const bool churning = std::strcmp(mode, "churn") == 0;
    const bool oneByte = std::strcmp(mode, "byte") == 0;
    if (argc != 3 && !(argc == 4 && (flooding || churning || oneByte))) {
        std::fprintf(stderr, "usage: idle_clients PORT COUNT [flood|churn|byte]\n");
        return 1;
    }
    const unsigned port = static_cast<unsigned>(std::atoi(argv[1]));
    const size_t count = static_cast<size_t>(std::atoi(argv[2]));
    std::vector<Client> clients(count);
    std::vector<size_t> sentOfRequest(count, 0);
    size_t connected = 0;
    unsigned long reopened = 0;
    bool ready = false;
    for (;;) {
        for (Client& client : clients) {
            if (client.fd < 0)
                client.fd = connectTo(port);
        }
        std::vector<pollfd> polled{{0, POLLIN, 0}};
        const short connectedEvents = flooding ? POLLOUT | POLLRDHUP : POLLIN | POLLRDHUP;
        for (const Client& client : clients)
            polled.push_back({client.fd, static_cast<short>(client.connected ? connectedEvents : POLLOUT), 0});
        if (poll(polled.data(), polled.size(), 100) < 0 && errno != EINTR)
            return 2;
        for (size_t i = 0; i < count; ++i) {
            Client& client = clients[i];
            const short events = polled[i + 1].revents;
            if (events == 0 || client.fd < 0)
                continue;
            int error = 0;
            socklen_t size = sizeof error;
            char byte;
            bool lost = false;
            if (!client.connected)
                lost = getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0;
            else if (flooding)
                lost = (events & (POLLRDHUP | POLLHUP | POLLERR)) != 0 || !flood(client.fd, sentOfRequest[i]);
            else
                lost = recv(client.fd, &byte, 1, MSG_DONTWAIT) <= 0;
            if (lost) {
                if (client.connected) {
                    --connected;
                    ++reopened;
                }
                close(client.fd);
                client = Client();
                sentOfRequest[i] = 0;
            } else if (churning) {
                close(client.fd);
                client = Client();
                ++connected;  // counts the connections made
            } else if (!client.connected) {
                client.connected = true;
                ++connected;
                if (oneByte && send(client.fd, kRequest, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) {
                    close(client.fd);
                    client = Client();
                    --connected;
                }
            }
        }
        // The caller closed our input: the end, once the closes that came
        // with it are counted (a slow run sees both in one poll).
        if (polled[0].revents != 0)
            break;
        if (!ready && connected == count) {
            ready = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    std::printf("reopened %lu\n", reopened);
    return 0;
}
