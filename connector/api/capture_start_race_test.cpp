// A stop that comes while a capture request prepares its dialog, before its
// listener is registered: the capture still ends at once, with the stop's
// event in its final event and the last chunk, and the stop is answered. A
// gate holds the capture request where it reads the device's description,
// which it does after it took the session lock and before it registers.
#include <gtest/gtest.h>

#include <string>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/fake_device.h"
#include "connector/testing/gate.h"
#include "connector/testing/test_client.h"
#include "platform/testing/wait_until.h"

namespace {

class GatedDevice : public FakeDevice {
public:
    explicit GatedDevice(Gate& gate) : mGate(gate) {}
    const CaptureDeviceInfo* info() override
    {
        mGate.pass();
        return FakeDevice::info();
    }

private:
    Gate& mGate;
};

class GatedDevices : public MockDevices {
public:
    explicit GatedDevices(Gate& gate) : MockDevices(std::string()), mGate(gate) {}
    CaptureDevice* open(unsigned, bool) override { return new GatedDevice(mGate); }

private:
    Gate& mGate;
};

struct EarlyStop {
    const char* path;
    const char* body;
    bool waitsForTheCapture;  // a stop of the session is answered after it
    const char* answer;       // the stop's own answer
    const char* doneEvent;    // the capture's final event
};

const EarlyStop kEarlyStops[] = {
    {"/capture", "{\"action\":\"cancel\",\"event\":\"OKAction\",\"sendSignature\":true}", false, "{}",
     "{\"done\":{\"event\":\"OKAction\"}}"},
    {"/capture/stop", "{}", true, "{}", "{\"done\":{\"event\":\"stopped\"}}"},
    {"/capture/start", "{}", true, "{\"start\":{\"version\":[1,0]}}", "{\"done\":{\"event\":\"stopped\"}}"},
};

TEST(CaptureStartRace, StopBeforeTheListenerRegistersEndsTheCapture)
{
    for (const EarlyStop& stop : kEarlyStops) {
        SCOPED_TRACE(stop.path);
        Gate gate;
        GatedDevices devices(gate);
        TestServer server("", "", "127.0.0.1", &devices);
        StreamClient capture(server.port());
        StreamClient stopper(server.port());
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", capture.post("/capture/start", "{}"));
        ASSERT_EQ(0u, capture.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));

        gate.arm();
        ASSERT_TRUE(capture.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return gate.held(); }));
        ASSERT_TRUE(stopper.sendPost(stop.path, stop.body));
        // A cancel is answered at once; a stop of the session waits for the
        // capture, so the gate opens once it has had time to come in.
        const auto answered = [](const std::string& in) { return !in.empty(); };
        EXPECT_EQ(stop.waitsForTheCapture, !stopper.receiveUntil(answered, stop.waitsForTheCapture ? 200 : 30000));
        gate.open();

        // Without a pen the capture could only end through the stop.
        const ChunkedStream stream = capture.readStream();
        EXPECT_TRUE(stream.complete);
        EXPECT_EQ(1u, stream.chunks.size());
        EXPECT_EQ(stop.doneEvent, stream.chunks.empty() ? std::string() : chunkText(stream.chunks[0]));
        EXPECT_EQ(stop.answer, stopper.readPlain());
    }
}

}  // namespace
