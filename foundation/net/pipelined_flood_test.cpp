// One user's connections, as many as the serving set has threads and more,
// each kept full of pipelined requests, beside another user's: the other
// user's requests, on a new connection and on a kept-alive one, are
// answered while the flood goes on.
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/server_thread_pool.h"
#include "foundation/net/tcp_thread_server.h"
#include "platform/net/socket.h"
#include "platform/testing/wait_until.h"

namespace de::quorvel::nubex {
namespace {

constexpr uint32_t kFloodUser = 2;
constexpr uint32_t kPageUser = 3;

// What serving one request takes, as a cheap request of a server takes a
// little of its time. The flood's answers then come no faster than its
// client reads them on a loaded machine: no answer waits to go out (which
// would take its thread out of the serving set for a while).
constexpr std::chrono::microseconds kRequestWork{20};

// Each byte is a request, answered by the same byte. A receive brings many
// at once, which are served one by one from the buffer (pipelined), and
// their answers go out together once the buffer is served to its end.
class ByteRequests : public RequestHandler {
public:
    explicit ByteRequests(Connection& connection) : mConnection(connection) {}

    bool hasBuffered() override { return mNext < mEnd; }
    bool receiveArrived() override { return hasBuffered() || receive(0) != kIoTimeout; }
    bool serveRequest(RequestReport& report) override
    {
        if (!hasBuffered() && receive(-1) != kIoSuccess) {
            return false;
        }
        report.requestBegins();
        const bool goOn = report.requestComplete();
        const auto done = std::chrono::steady_clock::now() + kRequestWork;
        while (std::chrono::steady_clock::now() < done) {
        }
        report.answerSent();
        mAnswers.push_back(mBuffer[mNext++]);
        if (hasBuffered()) {
            return goOn;
        }
        size_t sent = 0;
        const bool delivered = mConnection.sendAllOctets(mAnswers.data(), mAnswers.size(), sent, -1) == kIoSuccess;
        mAnswers.clear();
        return delivered && goOn;
    }

private:
    int receive(int32_t timeoutMs)
    {
        size_t done = 0;
        const int result = mConnection.recvSomeOctets(mBuffer, sizeof mBuffer, done, timeoutMs);
        mNext = 0;
        mEnd = done;
        return result;
    }

    Connection& mConnection;
    char mBuffer[4096];
    size_t mNext = 0;
    size_t mEnd = 0;
    std::string mAnswers;
};

class ByteRequestThread : public TCPThreadServerThread {
public:
    ByteRequestThread(TCPServerConnection* connection, uint32_t user) : TCPThreadServerThread(connection), mUser(user)
    {
    }

    void serve() override { serveRequests(std::make_unique<ByteRequests>(*getConnection()), RequestLimits()); }
    void stop() override { getConnection()->stop(); }
    uint32_t user() const override { return mUser; }

private:
    const uint32_t mUser;
};

// Each client accepted is the user that nextUser names then.
class ByteRequestServer : public TCPThreadServer {
public:
    ~ByteRequestServer() override { stop(); }

    TCPThreadServerThread* createThread(TCPServerConnection* connection) override
    {
        ++accepted;
        return new ByteRequestThread(connection, nextUser.load());
    }

    std::atomic<uint32_t> nextUser{0};
    std::atomic<size_t> accepted{0};
};

// An ephemeral port on the loopback address.
struct LoopbackConfig : TCPServer::Config {
    LoopbackConfig()
    {
        host = "127.0.0.1";
        port = "0";
    }
};

// Runs the server's accept loop on a thread of its own until the scope ends.
class RunningServer {
public:
    explicit RunningServer(ByteRequestServer& server) : mServer(server), mThread([this] { mServer.run(mConfig); }) {}
    ~RunningServer()
    {
        mServer.stop();
        mThread.join();
    }

private:
    ByteRequestServer& mServer;
    const LoopbackConfig mConfig;
    std::thread mThread;
};

// Keeps each connection full of requests (up to kInFlight bytes sent and not
// yet answered) and reads every answer, on a thread of its own for each (one
// that waits for its answers is woken as soon as they come, also on a
// loaded machine), until stopped.
class Flood {
public:
    static constexpr size_t kInFlight = size_t{4} << 20;

    explicit Flood(const std::vector<int>& clients)
    {
        for (int client : clients) {
            mLines.push_back(std::make_unique<Line>());
            Line& line = *mLines.back();
            line.client = client;
            line.thread = std::thread([this, &line] { keepFull(line); });
        }
    }
    ~Flood()
    {
        mRunning = false;
        for (const auto& line : mLines) {
            line->thread.join();
            close(line->client);
        }
    }

    // At least count connections had answers, and none failed.
    bool flows(size_t count) const
    {
        size_t answered = 0;
        for (const auto& line : mLines) {
            answered += line->answered.load() != 0 ? 1 : 0;
        }
        return answered >= count && !mFailed.load();
    }
    // None failed, and each has requests unanswered now.
    bool goesOn() const
    {
        for (const auto& line : mLines) {
            if (line->inFlight.load() == 0) {
                return false;
            }
        }
        return !mFailed.load();
    }

private:
    struct Line {
        int client = -1;
        std::atomic<size_t> answered{0};
        std::atomic<size_t> inFlight{0};
        std::thread thread;
    };

    void keepFull(Line& line)
    {
        const std::string requests(64 * 1024, 'f');
        char answers[65536];
        while (mRunning.load() && !mFailed.load()) {
            const size_t inFlight = line.inFlight.load();
            pollfd ready{line.client, static_cast<short>(POLLIN | (inFlight < kInFlight ? POLLOUT : 0)), 0};
            if (poll(&ready, 1, 100) < 0 || (ready.revents & (POLLERR | POLLHUP)) != 0) {
                mFailed = true;
                return;
            }
            if ((ready.revents & POLLIN) != 0) {
                const ssize_t got = recv(line.client, answers, sizeof answers, MSG_DONTWAIT);
                if (got == 0) {
                    mFailed = true;
                    return;
                }
                if (got > 0) {
                    line.inFlight -= size_t(got);
                    line.answered += size_t(got);
                }
            }
            if ((ready.revents & POLLOUT) != 0) {
                const size_t room = std::min(requests.size(), kInFlight - inFlight);
                const ssize_t sent = send(line.client, requests.data(), room, MSG_DONTWAIT | MSG_NOSIGNAL);
                line.inFlight += sent > 0 ? size_t(sent) : 0;
            }
        }
    }

    std::vector<std::unique_ptr<Line>> mLines;
    std::atomic<bool> mRunning{true};
    std::atomic<bool> mFailed{false};
};

// A request of the page's on the client: answered (its byte back) within the
// bound.
bool pageAnswered(int client)
{
    const char request = 'p';
    if (send(client, &request, 1, MSG_NOSIGNAL) != 1) {
        return false;
    }
    pollfd answer{client, POLLIN, 0};
    char byte = 0;
    return poll(&answer, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())) == 1 &&
           recv(client, &byte, 1, 0) == 1 && byte == request;
}

TEST(TCPThreadServer, AnotherUsersRequestsAreAnsweredWhileOneUsersPipelinedRequestsFillEveryThread)
{
    ByteRequestServer server;
    const RunningServer running(server);
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return server.getLocalPort() != 0; }));
    const unsigned port = server.getLocalPort();

    server.nextUser = kPageUser;
    const int keptAlive = harvox::platform::connectIPv4("127.0.0.1", port);
    ASSERT_GE(keptAlive, 0);
    ASSERT_TRUE(pageAnswered(keptAlive));

    server.nextUser = kFloodUser;
    const size_t floods = ServerThreadPool::servingSetSize() + 4;
    std::vector<int> clients;
    for (size_t i = 0; i < floods; ++i) {
        clients.push_back(harvox::platform::connectIPv4("127.0.0.1", port));
        ASSERT_GE(clients.back(), 0);
    }
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return server.accepted.load() == floods + 1; }));
    {
        Flood flood(clients);
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return flood.flows(ServerThreadPool::servingSetSize()); }));
        server.nextUser = kPageUser;
        const int page = harvox::platform::connectIPv4("127.0.0.1", port);
        ASSERT_GE(page, 0);
        EXPECT_TRUE(pageAnswered(page)) << "a new connection";
        EXPECT_TRUE(pageAnswered(keptAlive)) << "a kept-alive connection";
        EXPECT_TRUE(flood.goesOn());
        close(page);
    }
    close(keptAlive);
}

}  // namespace
}  // namespace de::quorvel::nubex
