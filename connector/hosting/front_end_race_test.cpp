// The front end closes a connection at "request-timeout" (on the clock of
// tests) just as its request has come in: the request wins. Its answer goes
// out, saying "Connection: close", then the connection ends. The connection
// thread is held at the moment the whole request is in.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "connector/testing/test_client.h"
#include "connector/testing/thread_front_end.h"
#include "platform/testing/wait_until.h"
#include "platform/threads/ticks.h"

using de::quorvel::nubex::TCPServerConnection;

namespace {

// Holds the first connection thread whose request is in, until released.
class Gate {
public:
    // Blocks the calling thread until open(). Only the first caller is held: mHeld is never
    // cleared, so later calls return at once, even from the same thread.
    void hold(TcpThread* thread)
    {
        std::unique_lock<std::mutex> lock(mLock);
        if (mHeld != nullptr)
            return;
        mHeld = thread;
        mChanged.notify_all();
        // The predicate covers spurious wakeups and a gate opened before the wait, which then
        // passes straight through.
        mChanged.wait(lock, [this] { return mOpen; });
    }
    // Null until a thread has arrived; the test polls it from its own thread, hence the lock.
    TcpThread* held()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mHeld;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    TcpThread* mHeld = nullptr;
    bool mOpen = false;
};

class HeldThread : public TcpThread {
public:
    HeldThread(TCPServerConnection* connection, CaptureServer* captureServer, Logger* logger, UserMemory& memory,
               Gate& gate)
        : TcpThread(connection, captureServer, logger, memory), mGate(gate)
    {
    }

    // The hold comes before the base class's work, so the idle close can fall between the
    // request's arrival and its handling.
    bool requestComplete() override
    {
        mGate.hold(this);
        return TcpThread::requestComplete();
    }

private:
    Gate& mGate;
};

using HeldServer = ThreadFrontEnd<HeldThread, Gate>;

// Atomic because the test advances it while the server's threads read it.
std::atomic<uint32_t> gTicks{0};

uint32_t testTicks()
{
    return gTicks.load();
}

TEST(FrontEndRace, ARequestThatIsInWinsOverTheIdleClose)
{
    gTicks = 5000;
    harvox::platform::setTickSourceForTesting(testTicks);
    TestLogger logger;
    MockDevices devices("");
    CaptureServer captureServer(&logger, &devices, false);
    std::string error;
    ASSERT_TRUE(captureServer.configure("request-timeout=1", &error)) << error;
    // Declared before the server, whose connection threads keep a reference to it.
    Gate gate;
    HeldServer server(&captureServer, &logger, gate);
    server.setMaxConnections(static_cast<size_t>(captureServer.getMaxConnections()));
    std::thread running([&] {
        de::quorvel::nubex::TCPServer::Config config;
        config.host = "127.0.0.1";
        // Port 0 lets the system pick a free one; getLocalPort() is polled below until it is
        // known.
        config.port = "0";
        server.run(config);
    });
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return server.getLocalPort() != 0; }));

    TestClient page(server.getLocalPort());
    ASSERT_TRUE(page.send("POST /capture/start HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return gate.held() != nullptr; }));
    // From 5000 to 6000: the whole second of "request-timeout" passes at once, and only after the
    // request is known to be in.
    gTicks += 1000;
    // The held thread is still blocked in the gate, so its pointer stays usable here.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return gate.held()->isClosingAsIdle(); }));

    gate.open();
    const HttpAnswer answer = page.receive();
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, R"({"start":{"version":[1,0]}})");
    EXPECT_NE(answer.head.find("Connection: close\r\n"), std::string::npos) << answer.head;
    EXPECT_TRUE(page.closedByServer());

    server.stop();
    running.join();
    // Reset only after run() has returned, as the tick source is shared by the whole process.
    harvox::platform::setTickSourceForTesting(nullptr);
}

}  // namespace
