#include "paddriver/transport/net/tcp_carrier.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/wait_until.h"
#include "utility/testing/log_capture.h"

namespace {

using harvox::testing::waitUntil;

// A loopback listener on a port of its own; serve() runs the handler for
// each accepted connection on a thread of the server.
class LoopbackServer {
public:
    // port 0: a free one. receiveBuffer: the accepted sockets' receive
    // buffer in bytes (0: the system's).
    explicit LoopbackServer(int backlog = 8, int port = 0, int receiveBuffer = 0)
    {
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (receiveBuffer > 0) {
            setsockopt(mListener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof address;
        if (bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(mListener, backlog) != 0 ||
            getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        mPort = ntohs(address.sin_port);
    }
    ~LoopbackServer()
    {
        shutdown(mListener, SHUT_RDWR);
        if (mThread.joinable()) {
            mThread.join();
        }
        close(mListener);
    }

    int port() const { return mPort; }
    std::string text() const { return "127.0.0.1:" + std::to_string(mPort); }

    // Accepts connections one after the other until the listener closes and
    // runs handler(socket) for each; the handler closes the socket.
    template <typename Handler>
    void serve(Handler handler)
    {
        mThread = std::thread([this, handler] {
            for (;;) {
                const int client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    return;
                }
                ++mAccepted;
                handler(client);
            }
        });
    }

    std::atomic<int> mAccepted{0};

private:
    int mListener = -1;
    int mPort = 0;
    std::thread mThread;
};

class RecordingTcp : public CTcpIp {
public:
    RecordingTcp(const std::string& address, int timeoutMs) : CTcpIp(IpAdress(address.c_str(), 0), timeoutMs)
    {
        start();
    }
    ~RecordingTcp() override { stop(); }

    void received(const uint8_t* data, int size) override
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mReceived.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        }
        mChanged.notify_all();
    }
    void transmitted(const uint8_t* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mTransmitted.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    }
    void statusChanged(int state) override
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mStates.push_back(state);
        }
        if (state == Alive && mToggleCaptureOnAlive.exchange(false)) {
            // Both requests fall between two passes of the thread.
            beginAcquisition();
            endAcquisition();
        }
    }
    void acquisitionStarted() override { ++mStarted; }
    void acquisitionStopped() override { ++mStopped; }

    std::vector<int> states()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mStates;
    }
    std::string receivedText()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mReceived;
    }
    std::string transmittedText()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mTransmitted;
    }
    size_t transmittedSize()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mTransmitted.size();
    }
    // Woken by each delivery.
    bool waitReceived(size_t size)
    {
        return harvox::testing::waitUntil(mLock, mChanged, [&] {
            std::lock_guard<std::mutex> lock(mLock);
            return mReceived.size() >= size;
        });
    }
    int count(int state)
    {
        int n = 0;
        for (int s : states()) {
            n += s == state ? 1 : 0;
        }
        return n;
    }

    std::atomic<bool> mToggleCaptureOnAlive{false};
    std::atomic<int> mStarted{0};
    std::atomic<int> mStopped{0};

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<int> mStates;
    std::string mReceived;
    std::string mTransmitted;
};

size_t entries(const char* folder)
{
    size_t n = 0;
    DIR* dir = opendir(folder);
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++n;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return n;
}

void echo(int client)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
            break;
        }
    }
    close(client);
}

TEST(TcpCarrier, EchoesAndLeavesNoThreadOrDescriptor)
{
    LoopbackServer server;
    server.serve(echo);
    {
        // Opens what the process keeps for good (the log file).
        RecordingTcp warmUp(server.text(), 1000);
        ASSERT_TRUE(waitUntil([&] { return warmUp.getState() == CTcpIp::Connected; }));
    }
    usleep(100000);  // the echo server closes its end
    const size_t threadsBefore = entries("/proc/self/task");
    const size_t descriptorsBefore = entries("/proc/self/fd");
    {
        RecordingTcp tcp(server.text(), 1000);
        ASSERT_TRUE(waitUntil([&] { return tcp.getState() == CTcpIp::Connected; }));
        std::string message;
        for (int i = 0; i < 3000; ++i) {
            message += static_cast<char>(i % 253);
        }
        EXPECT_EQ(0, tcp.trBuffered(reinterpret_cast<const uint8_t*>(message.data()), 3000));
        EXPECT_EQ(0, tcp.trBuffered(reinterpret_cast<const uint8_t*>("x"), 0));
        ASSERT_TRUE(waitUntil([&] { return tcp.receivedText().size() == message.size(); }));
        EXPECT_EQ(message, tcp.receivedText());
        EXPECT_EQ(message, tcp.transmittedText());
        EXPECT_EQ((std::vector<int>{CTcpIp::Waiting, CTcpIp::Connected}), tcp.states());
    }
    EXPECT_TRUE(waitUntil([&] { return entries("/proc/self/task") == threadsBefore; }));
    EXPECT_TRUE(waitUntil([&] { return entries("/proc/self/fd") == descriptorsBefore; }));
}

// Each request waits for the answer to the one before, as the transport's
// requests do, so each is queued while the thread waits: a wake-up lost
// between the queueing and the wait would leave it unsent for good (no
// alive interval ends the wait here).
TEST(TcpCarrier, RequestsQueuedWhileTheThreadWaitsAllLeave)
{
    LoopbackServer server;
    server.serve(echo);
    RecordingTcp tcp(server.text(), 1000);
    ASSERT_TRUE(waitUntil([&] { return tcp.getState() == CTcpIp::Connected; }));
    std::string sent;
    for (int i = 0; i < 1000; ++i) {
        const uint8_t request[3] = {0x80, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        ASSERT_EQ(0, tcp.trBuffered(request, sizeof request));
        sent.append(reinterpret_cast<const char*>(request), sizeof request);
        ASSERT_TRUE(tcp.waitReceived(sent.size())) << i;
    }
    EXPECT_EQ(sent, tcp.receivedText());
}

// Bytes that a callback queues on the connection thread (an answer to what
// it read) leave in the same pass, without a wake-up.
TEST(TcpCarrier, BytesACallbackQueuesLeaveInTheSamePass)
{
    class Answering : public CTcpIp {
    public:
        explicit Answering(const std::string& address) : CTcpIp(IpAdress(address.c_str(), 0), 1000) { start(); }
        ~Answering() override { stop(); }
        void received(const uint8_t* data, int size) override { trBuffered(data, static_cast<unsigned>(size)); }
    };
    std::atomic<int> answered{0};
    LoopbackServer server;
    server.serve([&](int client) {
        for (uint8_t i = 0; i < 200; ++i) {
            uint8_t back = 0;
            if (send(client, &i, 1, MSG_NOSIGNAL) != 1 || recv(client, &back, 1, 0) != 1 || back != i) {
                break;
            }
            ++answered;
        }
        uint8_t end = 0;
        recv(client, &end, 1, 0);  // until the carrier goes
        close(client);
    });
    Answering tcp(server.text());
    EXPECT_TRUE(waitUntil([&] { return answered.load() == 200; })) << answered.load();
}

// A pad that reads nothing for a while: the socket takes a part of what is
// queued, and the rest leaves as the socket gets room, in order and each
// byte once.
TEST(TcpCarrier, BytesTheSocketCannotTakeYetLeaveOnceItHasRoom)
{
    const size_t size = 16u << 20;  // more than the two socket buffers hold
    std::atomic<bool> reading{false};
    std::mutex lock;
    std::string arrived;
    LoopbackServer server(8, 0, 16384);
    server.serve([&](int client) {
        waitUntil([&] { return reading.load(); });
        char buffer[65536];
        ssize_t n = 0;
        while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
            std::lock_guard<std::mutex> hold(lock);
            arrived.append(buffer, static_cast<size_t>(n));
            if (arrived.size() == size) {
                break;
            }
        }
        close(client);
    });
    RecordingTcp tcp(server.text(), 1000);
    ASSERT_TRUE(waitUntil([&] { return tcp.getState() == CTcpIp::Connected; }));
    std::string message(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        message[i] = static_cast<char>((i * 7 + i / 65521) & 0xFF);
    }
    ASSERT_EQ(0, tcp.trBuffered(reinterpret_cast<const uint8_t*>(message.data()), static_cast<unsigned>(size)));
    ASSERT_TRUE(waitUntil([&] { return tcp.transmittedSize() > 0; }));
    EXPECT_LT(tcp.transmittedSize(), size);
    reading = true;
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> hold(lock);
        return arrived.size() == size;
    }));
    // The last piece may be read before the thread reports it sent.
    ASSERT_TRUE(waitUntil([&] { return tcp.transmittedSize() == size; }));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(arrived == message);
    EXPECT_TRUE(tcp.transmittedText() == message);
}

TEST(TcpCarrier, ADroppedConnectionIsReportedAndMadeAgain)
{
    LoopbackServer server;
    server.serve([](int client) { close(client); });  // every connection is dropped at once
    RecordingTcp tcp(server.text(), 1000);
    ASSERT_TRUE(waitUntil([&] { return tcp.count(CTcpIp::Connected) >= 2; }));
    const std::vector<int> states = tcp.states();
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ((std::vector<int>{CTcpIp::Waiting, CTcpIp::Connected, CTcpIp::Disconnected, CTcpIp::Connected}),
              std::vector<int>(states.begin(), states.begin() + 4));
    // The second connection completes in the listen queue before the
    // server's thread has accepted it.
    EXPECT_TRUE(waitUntil([&] { return server.mAccepted.load() >= 2; }));
}

// A pad that goes away is tried again every pass (the closed port refuses
// at once, about every 10 ms) until it is back, but only the first failed
// attempt after each loss is logged: no log flood while the pad is gone.
TEST(TcpCarrier, APadThatStaysAwayIsRetriedWithoutFloodingTheLog)
{
    utility_test::LogCapture log;
    std::atomic<int> held{-1};
    auto server = std::make_unique<LoopbackServer>();
    const int port = server->port();
    server->serve([&](int client) { held = client; });
    RecordingTcp tcp(server->text(), 1000);
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.text().find(what); at != std::string::npos; at = log.text().find(what, at + 1))
            ++n;
        return n;
    };
    for (int loss = 1; loss <= 2; ++loss) {
        ASSERT_TRUE(waitUntil([&] { return held.load() >= 0; }));
        server.reset();  // the port refuses from now on
        close(held.exchange(-1));
        ASSERT_TRUE(waitUntil([&] { return tcp.count(CTcpIp::Disconnected) == loss; }));
        // The first attempt after the loss is logged; the next ones must not be.
        ASSERT_TRUE(waitUntil([&] { return count("OpSysError 111") >= size_t(loss); })) << loss;
        usleep(300000);  // many attempts
        EXPECT_EQ(size_t(loss), count("OpSysError 111")) << loss;
        EXPECT_EQ(size_t(loss + 1), count("Connecting TcpServer")) << loss;
        EXPECT_EQ(loss, tcp.count(CTcpIp::Connected));
        // The pad is back on its port: the next attempt finds it.
        server = std::make_unique<LoopbackServer>(8, port);
        server->serve([&](int client) { held = client; });
        ASSERT_TRUE(waitUntil([&] { return tcp.count(CTcpIp::Connected) == loss + 1; })) << loss;
    }
}

TEST(TcpCarrier, AClosedPortEndsInOneError)
{
    int port = 0;
    {
        LoopbackServer closed;
        port = closed.port();
    }
    utility_test::LogCapture log;
    RecordingTcp tcp("127.0.0.1:" + std::to_string(port), 1000);
    // The state is set before its callback runs: the test waits for the callback.
    ASSERT_TRUE(waitUntil([&] { return tcp.count(CTcpIp::Error) == 1; }));
    EXPECT_EQ(CTcpIp::Error, tcp.getState());
    usleep(100000);
    EXPECT_EQ((std::vector<int>{CTcpIp::Waiting, CTcpIp::Error}), tcp.states());
    EXPECT_NE(std::string::npos, log.text().find("CTcpIp::Impl::run(127.0.0.1): OpSysError 111"));
}

TEST(TcpCarrier, AFullBacklogTimesOutThenErrorAndDestructionIsPrompt)
{
    LoopbackServer server(0);  // nobody accepts: the backlog fills up
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    {
        utility_test::LogCapture log;
        RecordingTcp tcp(server.text(), 300);
        ASSERT_TRUE(waitUntil([&] { return tcp.count(CTcpIp::Error) == 1; }));
        EXPECT_EQ(CTcpIp::Error, tcp.getState());
        EXPECT_NE(std::string::npos,
                  log.text().find("CTcpIp::Impl::run(127.0.0.1): TcpServer on Port " + std::to_string(server.port()) +
                                  " timed out"));
        EXPECT_EQ((std::vector<int>{CTcpIp::Waiting, CTcpIp::Error}), tcp.states());
    }
    const auto start = std::chrono::steady_clock::now();
    {
        RecordingTcp tcp(server.text(), 60000);
        usleep(100000);
        EXPECT_EQ(CTcpIp::Waiting, tcp.getState());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int filler : fillers) {
        close(filler);
    }
}

TEST(TcpCarrier, AliveWhileIdleAndCaptureRequestsWithinOnePassCancel)
{
    LoopbackServer server;
    std::atomic<int> held{-1};
    server.serve([&](int client) { held = client; });
    RecordingTcp tcp(server.text(), 1000);
    tcp.setAliveInterval(50);
    ASSERT_TRUE(waitUntil([&] { return tcp.count(CTcpIp::Alive) >= 4; }));
    EXPECT_EQ(CTcpIp::Connected, tcp.getState());

    tcp.mToggleCaptureOnAlive = true;
    ASSERT_TRUE(waitUntil([&] { return !tcp.mToggleCaptureOnAlive.load(); }));
    usleep(100000);
    EXPECT_EQ(0, tcp.mStarted.load());
    EXPECT_EQ(0, tcp.mStopped.load());

    tcp.beginAcquisition();
    ASSERT_TRUE(waitUntil([&] { return tcp.mStarted.load() == 1; }));
    tcp.endAcquisition();
    ASSERT_TRUE(waitUntil([&] { return tcp.mStopped.load() == 1; }));
    tcp.beginAcquisition();
    ASSERT_TRUE(waitUntil([&] { return tcp.mStarted.load() == 2; }));
    tcp.stop();  // the capture still running ends with the thread
    EXPECT_EQ(2, tcp.mStopped.load());
    EXPECT_EQ(CTcpIp::Disconnected, tcp.getState());
    if (held >= 0) {
        close(held);
    }
}

TEST(TcpCarrier, StateNames)
{
    const char* const names[] = {"Undefined", "Waiting", "Connected", "Disconnected", "Alive", "Error"};
    for (int state = 0; state < 6; ++state) {
        EXPECT_STREQ(names[state], CTcpIp::stateName(state));
    }
    EXPECT_STREQ("Unknown state", CTcpIp::stateName(6));
    EXPECT_STREQ("Unknown state", CTcpIp::stateName(-1));
}

}  // namespace
