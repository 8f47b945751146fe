// The first request on a new connection against the second one on the same
// connection, with thousands of other loopback sockets open: the first one
// also finds the session of the page, which must not cost in proportion to
// the sockets or the processes of the machine.
//
// The page is a child process. As root, the benchmark runs it as another
// user than the service (user 65534, as a user's browser beside the service)
// and as the service's own user (then the processes of that user are looked
// through for the socket's holder, the benchmark's own among them). The
// other sockets are in the service's process, or in the page's (a browser's
// network process with thousands of connections), where its connection's
// socket is the newest descriptor or one of the lowest (reused).
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "connector/testing/test_client.h"
#include "platform/testing/other_user.h"

namespace {

using harvox::testing::kOtherUser;

const int kExtraSockets = 5000;
const char kRequest[] = "POST /capture/start HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";

uint64_t nanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Sends the request and reads its whole answer; false when it did not come.
bool roundTrip(int socket)
{
    if (send(socket, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1))
        return false;
    char answer[4096];
    size_t have = 0;
    for (;;) {
        const ssize_t got = recv(socket, answer + have, sizeof answer - 1 - have, 0);
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
        answer[have] = '\0';
        const char* end = std::strstr(answer, "\r\n\r\n");
        const char* length = std::strstr(answer, "Content-Length: ");
        if (end != nullptr && length != nullptr &&
            have >= static_cast<size_t>(end + 4 - answer) + std::strtoul(length + 16, nullptr, 10))
            return true;
    }
}

// The page's side, in the child: for each port read from commands, a new
// connection and two requests on it; the two times go back on results (0
// for a failure). With low descriptors (the lowest first), each connection
// takes the place of the next of them, as Linux gives a new socket the
// lowest free descriptor: a descriptor that held another socket before.
// Only system calls: the child of a forked process.
void servePage(int commands, int results, const std::vector<int>& low)
{
    uint32_t port = 0;
    for (size_t round = 0; read(commands, &port, sizeof port) == sizeof port; ++round) {
        uint64_t times[2] = {0, 0};
        const int reused = low.empty() ? -1 : low[round % low.size()];
        if (reused >= 0)
            close(reused);
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const uint64_t start = nanoseconds();
            if (roundTrip(socket)) {
                const uint64_t first = nanoseconds();
                if (roundTrip(socket)) {
                    times[0] = first - start;
                    times[1] = nanoseconds() - first;
                }
            }
        }
        close(socket);
        // The descriptor holds something else again.
        if (reused >= 0 && open("/dev/null", O_RDONLY | O_CLOEXEC) != reused)
            times[0] = 0;
        if (write(results, times, sizeof times) != sizeof times)
            break;
    }
}

// Established loopback connections whose both ends this process holds.
class ExtraSockets {
public:
    explicit ExtraSockets(int count)
    {
        if (count == 0)
            return;
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(mListener, 128) != 0 ||
            getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        while (static_cast<int>(mSockets.size()) + 1 < count) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                break;
            mSockets.push_back(client);
            const int server = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (server < 0)
                break;
            mSockets.push_back(server);
        }
    }
    // Every tenth of the lower half of the sockets' descriptors, the lowest
    // first.
    std::vector<int> lowDescriptors() const
    {
        std::vector<int> low;
        for (size_t i = 0; i < mSockets.size() / 2; i += 10)
            low.push_back(mSockets[i]);
        return low;
    }
    ~ExtraSockets()
    {
        for (int socket : mSockets)
            close(socket);
        close(mListener);
    }

private:
    int mListener = -1;
    std::vector<int> mSockets;
};

// A page process of the given user, holding the given number of other
// loopback sockets, its connections on low reused descriptors among them
// or on its newest one; no thread runs in this process yet.
class Page {
public:
    Page(uint32_t user, int sockets, bool lowDescriptor)
    {
        int commands[2], results[2];
        if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0)
            return;
        mChild = fork();
        if (mChild == 0) {
            close(commands[1]);
            close(results[0]);
            if (user != getuid() &&
                (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0))
                _exit(1);
            const ExtraSockets extra(sockets);
            servePage(commands[0], results[1], lowDescriptor ? extra.lowDescriptors() : std::vector<int>());
            _exit(0);
        }
        close(commands[0]);
        close(results[1]);
        mCommands = commands[1];
        mResults = results[0];
    }
    ~Page()
    {
        close(mCommands);
        close(mResults);
        if (mChild > 0)
            waitpid(mChild, nullptr, 0);
    }

    // Nanoseconds of the first and the second request; false on a failure.
    bool measure(unsigned port, uint64_t times[2])
    {
        const uint32_t command = port;
        return write(mCommands, &command, sizeof command) == sizeof command &&
               read(mResults, times, 2 * sizeof times[0]) == 2 * sizeof times[0] && times[0] != 0;
    }

private:
    pid_t mChild = -1;
    int mCommands = -1, mResults = -1;
};

void BM_FirstAndSecondRequest(benchmark::State& state)
{
    const uint32_t user = state.range(0) != 0 ? kOtherUser : getuid();
    const bool inPage = state.range(1) != 0;
    const bool lowDescriptor = state.range(2) != 0;
    if (user != getuid() && getuid() != 0) {
        state.SkipWithError("another user needs root");
        return;
    }
    Page page(user, inPage ? kExtraSockets : 0, lowDescriptor);  // before any thread of the server runs
    ExtraSockets extra(inPage ? 0 : kExtraSockets);
    TestServer server;
    uint64_t first = 0, second = 0;
    for (auto _ : state) {
        uint64_t times[2];
        if (!page.measure(server.port(), times)) {
            state.SkipWithError("no answer");
            return;
        }
        first += times[0];
        second += times[1];
        state.SetIterationTime(static_cast<double>(times[0]) / 1e9);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["first_us"] = static_cast<double>(first) / rounds / 1e3;
    state.counters["second_us"] = static_cast<double>(second) / rounds / 1e3;
    state.counters["first/second"] = second != 0 ? static_cast<double>(first) / static_cast<double>(second) : 0;
}
// Arguments: 1 for a page of another user, 0 for one of the service's user;
// 1 for the other sockets in the page's process, 0 in the service's; 1 for
// the page's connection on a low descriptor that held another socket, 0 on
// its newest.
BENCHMARK(BM_FirstAndSecondRequest)
    ->ArgNames({"other_user", "in_page", "low_fd"})
    ->Args({1, 0, 0})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
