// A pad lost near the end of a capture, with the page's cancel at every
// moment of that end: the capture ends with the cancel when it came first
// and with the pad's error when the error came first, and the next capture
// of the session streams its samples. The pad is the simulated Tolvane
// module: a stroke, then the error its driver reports when the pad is gone
// (the pad simulator killed). Gates hold the capture thread at each moment
// while the cancel comes in. HARVOX_CAPTURE_END_ROUNDS repeats the whole
// table (a run beside a loaded machine).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "connector/devices/tablet_devices.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/gate.h"
#include "connector/testing/test_client.h"
#include "padaccess/testing/simpad_fixture.h"
#include "paddriver/abi/wintab_abi.h"
#include "platform/windows/window_messages.h"
#include "platform/testing/wait_until.h"
#include "platform/threads/thread.h"

namespace {

const char kLostText[] = "{\"done\":{\"error\":\"pad error -28 (the pad went away)\"}}";
const char kCancelled[] = "{\"done\":{\"event\":\"cancel\"}}";
const char kCancel[] = "{\"action\":\"cancel\"}";
const char kCapture[] = "{\"action\":\"capture\",\"sampleFormat\":\"json\"}";

// The moments of a capture's end at which the capture thread is held.
struct Gates {
    Gate atSample;        // inside a sample of the stroke, the pad's error queued behind it
    Gate beforeFailure;   // the pad is lost, the listener not told yet
    Gate afterFailure;    // the listener was told, the device's loop still runs
    Gate atLoopEnd;       // the device's loop has returned, the listener has not looked
};

// The pad adapter with the gates on its capture thread; counts the stops
// that reached it, so that a test sees a cancel come in while a gate holds.
class GatedPad : public CaptureDevice, public CaptureListener {
public:
    GatedPad(CaptureDevice* pad, Gates& gates) : mPad(pad), mGates(gates) {}

    const CaptureDeviceInfo* info() override { return mPad->info(); }
    bool startCapture(CaptureListener* listener, bool echo) override
    {
        mListener = listener;
        mSamples = 0;
        return mPad->startCapture(this, echo);
    }
    bool stopCapture() override
    {
        stopper = harvox::platform::currentThreadId();
        ++stops;
        return mPad->stopCapture();
    }
    bool setImage(const de::quorvel::nubex::Image& image, bool standalone) override
    {
        return mPad->setImage(image, standalone);
    }
    void wake() override { mPad->wake(); }
    void runLoop() override
    {
        mPad->runLoop();
        mGates.atLoopEnd.pass();
    }
    const char* getErrorText() override { return mPad->getErrorText(); }

    void onSample(const CaptureSample* sample) override
    {
        mListener->onSample(sample);
        if (++mSamples == 20 && mGates.atSample.armed()) {
            // The pad's error is queued behind the rest of the stroke before
            // the cancel comes: the capture thread takes it after the stop.
            EXPECT_TRUE(harvox::testing::waitUntil([] {
                HX_MSG message{};
                return hx_win_peek(&message, nullptr, HX_WT_STATUS, HX_WT_STATUS, 0) == 1;
            }));
            mGates.atSample.pass();
        }
    }
    void onDeviceFailed() override
    {
        mGates.beforeFailure.pass();
        mListener->onDeviceFailed();
        mGates.afterFailure.pass();
    }

    static std::atomic<int> stops;
    // The thread of the last stop: once it waits, the pad has ended its
    // delivery (the first thing its stop does) and waits for the one the
    // gate holds.
    static std::atomic<uint32_t> stopper;

private:
    std::unique_ptr<CaptureDevice> mPad;
    Gates& mGates;
    CaptureListener* mListener = nullptr;
    int mSamples = 0;
};

std::atomic<int> GatedPad::stops{0};
std::atomic<uint32_t> GatedPad::stopper{0};

class GatedPads : public CaptureDevices {
public:
    GatedPads(Logger* logger, Gates& gates) : mPads(logger), mGates(gates) {}
    bool enumerate() override { return mPads.enumerate(); }
    int getCount() override { return mPads.getCount(); }
    const CaptureDeviceEntry* getEntry(unsigned index) override { return mPads.getEntry(index); }
    CaptureDevice* open(unsigned index, bool encrypt) override { return gated(mPads.open(index, encrypt)); }
    CaptureDevice* openDefault(bool encrypt) override { return gated(mPads.openDefault(encrypt)); }
    const char* getErrorText() override { return mPads.getErrorText(); }
    bool wrongDevice() override { return mPads.wrongDevice(); }
    void shutdown() override { mPads.shutdown(); }

private:
    CaptureDevice* gated(CaptureDevice* pad) { return pad == nullptr ? nullptr : new GatedPad(pad, mGates); }

    harvox::padaccess::KVTabletDevices mPads;
    Gates& mGates;
};

// Where the cancel comes, and how the first capture ends then.
struct Moment {
    const char* name;
    Gate Gates::*gate;  // null: after the capture's stream has ended
    // The gate holds the delivery of the pad's events: the cancel's stop
    // waits for it, and the gate opens once the stop has come in.
    bool holdsDelivery;
    const char* finalEvent;
};

const Moment kMoments[] = {
    {"before the pad's error is handled", &Gates::atSample, true, kCancelled},
    {"as the pad is lost", &Gates::beforeFailure, true, kLostText},
    {"after the listener heard of it", &Gates::afterFailure, true, kLostText},
    {"after the loop returned", &Gates::atLoopEnd, false, kLostText},
    {"after the stream ended", nullptr, false, kLostText},
};

class CaptureEnd : public pad_test::SimpadFixture {
protected:
    void SetUp() override
    {
        SimpadFixture::SetUp();
        flavour("tolvane");
    }
};

int roundsFromEnvironment()
{
    const char* text = getenv("HARVOX_CAPTURE_END_ROUNDS");
    const int rounds = text != nullptr ? atoi(text) : 1;
    return rounds > 0 ? rounds : 1;
}

// Sample chunks of a stream: those that are no final event.
size_t sampleCount(const ChunkedStream& stream)
{
    size_t count = 0;
    for (const std::string& chunk : stream.chunks)
        count += chunkText(chunk).find("\"samples\"") != std::string::npos ? 1 : 0;
    return count;
}

TEST_F(CaptureEnd, APadLostAroundTheCancelEndsOnlyItsOwnCapture)
{
    TestLogger logger;
    Gates gates;
    GatedPads pads(&logger, gates);
    TestServer server("", "", "127.0.0.1", &pads);
    StreamClient page(server.port());
    StreamClient other(server.port());
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
    ASSERT_EQ(0u, page.post("/capture", "{\"action\":\"select\",\"dev\":\"default\"}").find("{\"select\":"));

    const int rounds = roundsFromEnvironment();
    for (int round = 0; round < rounds; ++round) {
        for (const Moment& moment : kMoments) {
            SCOPED_TRACE(std::string(moment.name) + ", round " + std::to_string(round));
            // A stroke of 40 samples, then the pad is gone.
            script("Tolvane", "packets 40 2 100 200 500\nstatus 2 1 -28\n");
            if (moment.gate != nullptr)
                (gates.*moment.gate).arm();
            ASSERT_TRUE(page.sendPost("/capture", kCapture));
            if (moment.gate != nullptr) {
                Gate& gate = gates.*moment.gate;
                ASSERT_TRUE(harvox::testing::waitUntil([&] { return gate.held(); }));
                const int stops = GatedPad::stops;
                ASSERT_TRUE(other.sendPost("/capture", kCancel));
                if (moment.holdsDelivery) {
                    ASSERT_TRUE(harvox::testing::waitUntil([&] {
                        return GatedPad::stops > stops && !harvox::platform::isThreadRunnable(GatedPad::stopper);
                    }));
                } else {
                    ASSERT_EQ("{}", other.readPlain());
                }
                gate.open();
                if (moment.holdsDelivery) {
                    ASSERT_EQ("{}", other.readPlain());
                }
            }
            const ChunkedStream first = page.readStream();
            ASSERT_TRUE(first.complete);
            ASSERT_FALSE(first.chunks.empty());
            EXPECT_EQ(moment.finalEvent, chunkText(first.chunks.back()));
            if (moment.gate == nullptr) {
                ASSERT_EQ("{}", other.post("/capture", kCancel));
            }

            // The pad is back: the next capture streams its samples.
            script("Tolvane", "packets 10 2 100 200 500\n");
            ASSERT_TRUE(page.sendPost("/capture", kCapture));
            std::string begun;
            ASSERT_TRUE(page.receiveUntil([&](const std::string& in) {
                begun = in;
                return parseChunked(in).chunks.size() >= 5 || in.find("Content-Length") != std::string::npos;
            })) << "the next capture streamed nothing";
            ASSERT_EQ(0u, begun.find("HTTP/1.1 200 ")) << begun;
            ASSERT_EQ("{}", other.post("/capture", kCancel));
            const ChunkedStream next = page.readStream();
            ASSERT_TRUE(next.complete) << next.head;
            EXPECT_GE(sampleCount(next), 5u);
            EXPECT_EQ(kCancelled, next.chunks.empty() ? std::string() : chunkText(next.chunks.back()));
            if (HasFailure())
                return;
        }
    }
}

}  // namespace
