// The capture server's lock order as capture_server_impl.h writes it: the
// test takes its named locks in every pair of that order, then runs the
// paths that take them in the code: a capture registering its listener,
// its cancel, the wait for its end and the session's stop. Under
// ThreadSanitizer (scripts/tsan-targets) a path that takes two of them the
// other way round shows as a lock-order inversion.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "connector/api/capture_actions.h"
#include "connector/api/capture_server_impl.h"
#include "connector/api/capture_stream_writer.h"
#include "connector/devices/mock_devices.h"
#include "connector/testing/fake_device.h"
#include "platform/testing/wait_until.h"

namespace {

using de::quorvel::nubex::MutexLock;
using de::quorvel::nubex::PriorityMutexLock;

struct Quiet : Logger {
    void log(const char*) override {}
};

// One lock of the order: how the test takes and leaves it.
struct NamedLock {
    const char* name;
    std::function<void()> lock;
    std::function<void()> unlock;
};

TEST(CaptureLockOrder, ThePathsKeepToTheWrittenOrder)
{
    Quiet logger;
    MockDevices devices{std::string()};
    CaptureServer::Impl server(&logger, &devices, false);
    FakeDevice* device = new FakeDevice;
    server.device = device;  // the server deletes it

    // Outermost first. The state lock is private: the snapshot read under
    // the others takes it.
    const std::vector<NamedLock> order = {
        {"session lock", [&] { server.sessionLock.lock(); }, [&] { server.sessionLock.unlock(); }},
        {"capture-end lock", [&] { server.captureEndLock.lock(); }, [&] { server.captureEndLock.unlock(); }},
        {"listener lock", [&] { server.listenerLock.lock(); }, [&] { server.listenerLock.unlock(); }},
        {"device lock", [&] { server.deviceLock.lock(); }, [&] { server.deviceLock.unlock(); }},
        {"state lock", [&] { server.getSessionState(); }, [] {}},
    };
    for (size_t outer = 0; outer < order.size(); ++outer) {
        for (size_t inner = outer + 1; inner < order.size(); ++inner) {
            SCOPED_TRACE(std::string(order[outer].name) + " then " + order[inner].name);
            order[outer].lock();
            order[inner].lock();
            order[inner].unlock();
            order[outer].unlock();
        }
    }

    // A capture as the capture action runs one, without a page to write to.
    std::thread capture([&] {
        PriorityMutexLock session(server.sessionLock);
        server.beginCapture();
        {
            Listener listener(&server, &logger, nullptr, device, false, std::string(), nullptr, &server.config, 0,
                              -1);
            {
                MutexLock registering(server.listenerLock);
                server.registerCapture(listener);
            }
            ASSERT_TRUE(device->startCapture(&listener, true));
            ASSERT_TRUE(listener.startRound(0));
            listener.finish();
        }
        server.captureOver();
    });
    ASSERT_TRUE(harvox::testing::waitUntil([&] {
        MutexLock held(server.listenerLock);
        return server.listener != nullptr;
    }));
    const RequestContext request{nullptr, nullptr, nullptr, 0, 0, nullptr};
    const std::unique_ptr<JsonValue> cancel(JsonValue::newObject());
    const std::unique_ptr<JsonValue> answer(handleCancel(server, request, *cancel));
    EXPECT_EQ(0u, answer->getSize());
    EXPECT_TRUE(server.endCapture(30000));
    capture.join();
    server.stopSession();
    EXPECT_EQ(nullptr, server.device);
}

}  // namespace
