// Requests per second and latency of a minimal keep-alive HTTP exchange on
// loopback: the same raw client against a server built on TCPThreadServer
// and HTTPServer, and against the same exchange served by cpp-httplib.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/http_test_server.h"

namespace {

using de::quorvel::nubex::testing::HttpEchoServer;

// A keep-alive client that sends one small POST and reads the whole answer
// (head, then Content-Length bytes).
class RawClient {
public:
    explicit RawClient(unsigned port) : mPort(port) { connect(); }
    ~RawClient() { ::close(mSocket); }

    bool exchange()
    {
        static const std::string request =
            "POST /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
        // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
        // SIGPIPE that would end the benchmark. A short send also counts as a failure.
        if (send(mSocket, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            return false;
        }
        size_t headEnd = std::string::npos;
        while ((headEnd = mPending.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) {
                return false;
            }
        }
        const size_t lengthAt = mPending.find("Content-Length: ");
        // A missing field gives npos, which is never below headEnd, so the length is then 0; a
        // match inside the body is ignored the same way. The 16 skips "Content-Length: ".
        const size_t length = lengthAt < headEnd ? std::strtoul(mPending.c_str() + lengthAt + 16, nullptr, 10) : 0;
        const bool closing = mPending.find("Connection: close") < headEnd;
        // The 4 is the blank line's CR LF CR LF: with headEnd at 80 and a 17-byte body, the answer
        // is complete at 101 bytes.
        while (mPending.size() < headEnd + 4 + length) {
            if (!receive()) {
                return false;
            }
        }
        // Removes just this answer; bytes received behind it stay for the next exchange.
        mPending.erase(0, headEnd + 4 + length);
        if (closing) {
            ::close(mSocket);
            // Reconnecting here lets the next exchange find an open socket, and its cost falls
            // into this exchange's latency.
            connect();
        }
        return true;
    }

private:
    void connect()
    {
        mSocket = harvox::platform::connectIPv4("127.0.0.1", mPort);
        const int one = 1;
        // Without this, Nagle's algorithm could hold back small writes and distort the latencies.
        setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Bytes left from an earlier connection must not be read as the start of a new answer.
        mPending.clear();
    }

    bool receive()
    {
        char buffer[4096];
        const ssize_t n = recv(mSocket, buffer, sizeof buffer, 0);
        // 0 means that the server closed the connection, a negative value an error; both end the
        // exchange.
        if (n <= 0) {
            return false;
        }
        mPending.append(buffer, size_t(n));
        return true;
    }

    unsigned mPort;
    int mSocket = -1;
    std::string mPending;
};

// Runs the exchanges and reports requests per second and the latency
// percentiles of this thread.
void runExchanges(benchmark::State& state, unsigned port)
{
    RawClient client(port);
    std::vector<double> latencies;
    // Room for 65536 samples. Growth beyond that costs throughput but enters no sample, as the
    // clock is read before push_back.
    latencies.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!client.exchange()) {
            state.SkipWithError("exchange failed");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // With 1000 sorted samples these are elements 500 and 990. Each thread reports its own
        // percentiles and kAvgThreads averages them, so they are not percentiles over all threads
        // together.
        state.counters["p50_us"] = benchmark::Counter(latencies[latencies.size() / 2], benchmark::Counter::kAvgThreads);
        state.counters["p99_us"] =
            benchmark::Counter(latencies[latencies.size() * 99 / 100], benchmark::Counter::kAvgThreads);
    }
}

unsigned ourServerPort()
{
    // The static is initialised once even when several benchmark threads arrive together, and the
    // server is never deleted, so it serves until the process ends.
    static HttpEchoServer* server = [] {
        auto* s = new HttpEchoServer();
        s->startInBackground();
        return s;
    }();
    return server->getLocalPort();
}

unsigned httplibServerPort()
{
    static unsigned port = [] {
        auto* server = new httplib::Server();
        // Raises the limit of requests per connection so far that reconnects stay out of the
        // measurement.
        server->set_keep_alive_max_count(1 << 30);
        server->set_tcp_nodelay(true);
        server->Post("/bench", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.method + " " + request.path + "\n" + request.body, "text/plain");
        });
        // Binding before the thread starts makes the port known here, whichever one the system
        // picks.
        const int bound = server->bind_to_any_port("127.0.0.1");
        std::thread([server] { server->listen_after_bind(); }).detach();
        // The port is handed out only once the server runs, so no client comes too early.
        while (!server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return static_cast<unsigned>(bound);
    }();
    return port;
}

void BM_KeepAlive_TCPThreadServer(benchmark::State& state)
{
    runExchanges(state, ourServerPort());
}

void BM_KeepAlive_CppHttplib(benchmark::State& state)
{
    runExchanges(state, httplibServerPort());
}

// Rates use wall time, because a client mostly waits for the server and its CPU time would leave
// that out. Each thread opens its own connection, so Threads(4) measures four at once.
BENCHMARK(BM_KeepAlive_TCPThreadServer)->UseRealTime()->Threads(1)->Threads(4)->MinTime(2.0);
BENCHMARK(BM_KeepAlive_CppHttplib)->UseRealTime()->Threads(1)->Threads(4)->MinTime(2.0);

}  // namespace
