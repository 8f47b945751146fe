// Clients that connect and reset as fast as they can cost the service's
// log a few lines a second, not one line per connection.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connector/hosting/service_logger.h"
#include "connector/testing/test_client.h"

namespace {

const int kProcesses = 8;
const int kRounds = 300;

// A client process: connects, sends the start of a request to every second
// connection, and resets it (SO_LINGER 0), kRounds times.
pid_t startResetter(unsigned port)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const char start[] = "POST /capture/start HTTP/1.1\r\nContent-Le";
    const linger reset{1, 0};
    for (int round = 0; round < kRounds; ++round) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && round % 2 == 1)
            (void)send(socket, start, sizeof start - 1, MSG_NOSIGNAL);
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(socket);
    }
    _exit(0);
}

TEST(ResetFlood, ClientsThatConnectAndResetWriteFewLines)
{
    ServiceLogger logger(nullptr);
    logger.setEventLog(false);  // its lines go to standard error
    testing::internal::CaptureStderr();
    auto server = std::make_unique<TestServer>("", "", "127.0.0.1", nullptr, &logger);

    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> clients;
    for (int i = 0; i < kProcesses; ++i)
        clients.push_back(startResetter(server->port()));
    for (pid_t client : clients)
        waitpid(client, nullptr, 0);
    server.reset();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    std::istringstream written(testing::internal::GetCapturedStderr());
    std::set<std::string> texts;
    size_t lines = 0;
    for (std::string line; std::getline(written, line); ++lines)
        texts.insert(line.substr(0, line.find(" ... and ")));
    // Each text at most once a second (and once more for its count).
    EXPECT_LE(lines, texts.size() * static_cast<size_t>(seconds + 2))
        << lines << " lines in " << seconds << " s, the first: " << (texts.empty() ? "" : *texts.begin());
}

}  // namespace
