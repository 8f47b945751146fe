// A start or stop that waits for the session lock while the request that
// holds it has not begun its capture yet: the capture, once it begins and
// registers, ends at once with "stopped" and lets the stop in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "connector/api/capture_server_impl.h"
#include "connector/api/capture_stream_writer.h"
#include "connector/devices/mock_devices.h"
#include "connector/testing/fake_device.h"
#include "platform/testing/wait_until.h"

namespace {

using de::quorvel::nubex::MutexLock;
using de::quorvel::nubex::PriorityMutexLock;
using harvox::testing::waitUntil;

struct Quiet : Logger {
    void log(const char*) override {}
};

TEST(SessionHold, ACaptureThatBeginsWhileAStopWaitsEndsAtOnce)
{
    Quiet logger;
    MockDevices devices{std::string()};
    CaptureServer::Impl server(&logger, &devices, false);
    FakeDevice* device = new FakeDevice;
    server.device = device;  // the server deletes it, at the stop

    std::atomic<bool> holding{false};
    std::atomic<bool> stopWaits{false};
    std::atomic<bool> over{false};
    std::thread capture([&] {
        PriorityMutexLock session(server.sessionLock);
        holding = true;
        stopWaits = waitUntil([&] { return server.sessionLock.queued().ahead == 1; });
        // As the capture action runs one, without a page to write to and
        // without a time-out: only a stop ends it.
        server.beginCapture();
        {
            Listener listener(&server, &logger, nullptr, device, false, std::string(), nullptr, &server.config, 0,
                              -1);
            {
                MutexLock registering(server.listenerLock);
                server.registerCapture(listener);
            }
            if (device->startCapture(&listener, true) && listener.startRound(0))
                listener.finish();
        }
        server.captureOver();
        over = true;
    });
    // The stop comes once the capture's request holds the lock.
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    std::thread stop([&] { server.stopSession(); });

    EXPECT_TRUE(waitUntil([&] { return over.load(); }));
    if (!over) {
        MutexLock lock(server.listenerLock);
        server.stopCaptureInProgress("stopped", false);
    }
    capture.join();
    stop.join();
    EXPECT_TRUE(stopWaits);
    EXPECT_EQ(nullptr, server.device);
}

}  // namespace
