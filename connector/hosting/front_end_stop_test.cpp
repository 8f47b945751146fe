// A stopping front end lets a running capture write its whole answer before
// it cuts the capture's connection, however long the capture's end takes:
// the page reads the head, the "stopped" event and the end of the stream,
// or the whole error answer of a capture whose stream had not begun. The
// capture is held as its dialog's picture goes to the device, or as its
// error answer begins to go out, until the connection's stop is over or for
// kSlowEnd, longer than a capture's end takes on an idle machine: a busy
// machine's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "connector/common/json_helpers.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/fake_device.h"
#include "connector/testing/gate.h"
#include "connector/testing/test_client.h"
#include "connector/testing/thread_front_end.h"
#include "platform/testing/wait_until.h"

using de::quorvel::nubex::TCPServerConnection;
using harvox::testing::waitUntil;

namespace {

constexpr std::chrono::milliseconds kSlowEnd{3000};

const char kCapture[] = "{\"action\":\"capture\",\"sampleFormat\":\"json\"}";

// Where a capture is held, and what the test learns of its connection's stop.
struct Holds {
    Gate atPicture;  // the dialog's picture goes to the device
    Gate atAnswer;   // the answer of the request begins to go out
    std::atomic<bool> stopBegan{false};
    std::atomic<bool> stopOver{false};
};

// A device with a display, whose picture passes the gate on its way; it
// shows the picture or refuses it.
class PictureDevice : public FakeDevice {
public:
    PictureDevice(Gate& gate, bool shows) : mGate(gate), mShows(shows)
    {
        description.displayWidth = 640;
        description.displayHeight = 480;
    }
    bool setImage(const de::quorvel::nubex::Image&, bool) override
    {
        mGate.pass();
        if (!mShows)
            errorText = "picture refused";
        return mShows;
    }

private:
    Gate& mGate;
    const bool mShows;
};

class PictureDevices : public CaptureDevices {
public:
    PictureDevices(Gate& gate, bool shows) : mGate(gate), mShows(shows) { mEntry.name = "picture device"; }
    bool enumerate() override { return true; }
    int getCount() override { return 1; }
    const CaptureDeviceEntry* getEntry(unsigned) override { return &mEntry; }
    CaptureDevice* open(unsigned, bool) override { return new PictureDevice(mGate, mShows); }
    CaptureDevice* openDefault(bool encrypt) override { return open(0, encrypt); }
    const char* getErrorText() override { return ""; }
    bool wrongDevice() override { return false; }
    void shutdown() override {}

private:
    Gate& mGate;
    const bool mShows;
    CaptureDeviceEntry mEntry;
};

// The front end's connection, watched: its stop, and its answers as they
// begin to go out.
class WatchedThread : public TcpThread {
public:
    WatchedThread(TCPServerConnection* connection, CaptureServer* captureServer, Logger* logger,
                  UserMemory& memory, Holds& holds)
        : TcpThread(connection, captureServer, logger, memory), mHolds(holds)
    {
    }
    void stop() override
    {
        mHolds.stopBegan = true;
        TcpThread::stop();
        mHolds.stopOver = true;
    }
    void answerSent() override
    {
        mHolds.atAnswer.pass();
        TcpThread::answerSent();
    }

private:
    Holds& mHolds;
};

// The front end over the picture devices, stopped on a thread of its own
// (stop) as the service's stop does; every gate opens before it ends.
class FrontEnd {
public:
    explicit FrontEnd(bool shows)
        : mDevices(mHolds.atPicture, shows), mCaptureServer(&mLogger, &mDevices, false),
          mServer(&mCaptureServer, &mLogger, mHolds)
    {
        mRunning = std::thread([this] {
            de::quorvel::nubex::TCPServer::Config config;
            config.host = "127.0.0.1";
            config.port = "0";
            mServer.run(config);
        });
        waitUntil([this] { return mServer.getLocalPort() != 0; });
    }
    ~FrontEnd()
    {
        mHolds.atPicture.open();
        mHolds.atAnswer.open();
        if (mStopping.joinable())
            mStopping.join();
        mServer.stop();
        mRunning.join();
    }

    unsigned port() const { return mServer.getLocalPort(); }
    Holds& holds() { return mHolds; }
    void stop()
    {
        mStopping = std::thread([this] { mServer.stop(); });
    }

private:
    Holds mHolds;
    TestLogger mLogger;
    PictureDevices mDevices;
    CaptureServer mCaptureServer;
    ThreadFrontEnd<WatchedThread, Holds> mServer;
    std::thread mRunning;
    std::thread mStopping;
};

// A session with the device selected and a dialog whose picture covers the
// device's display.
void openDialog(StreamClient& page)
{
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
    ASSERT_EQ(0u, page.post("/capture", "{\"action\":\"select\",\"dev\":\"default\"}").find("{\"select\":"));
    std::unique_ptr<JsonValue> dialog(JsonValue::newObject());
    jsonSetString(dialog.get(), "action", "PadEntryOptions");
    jsonSetString(dialog.get(), "data",
                  "<PadEntryOptions><Dialog>"
                  "<EmptyImage Width=\"640\" Height=\"480\" Color=\"#FFFFFF\" MarginColor=\"#000000\"/>"
                  "<Button Left=\"500\" Top=\"10\" Right=\"600\" Bottom=\"60\" Action=\"OKAction\"/>"
                  "</Dialog></PadEntryOptions>");
    ASSERT_EQ("{}", page.post("/capture", jsonToText(*dialog)));
}

struct SlowEnd {
    const char* name;
    bool shows;           // the device shows the picture (else it refuses it)
    Gate Holds::*held;    // where the capture is held while the stop comes
    bool streams;         // the answer is the stream, else the error answer
};

const SlowEnd kSlowEnds[] = {
    {"the picture takes long, then shows", true, &Holds::atPicture, true},
    {"the picture takes long, then is refused", false, &Holds::atPicture, false},
    {"the picture is refused, its error answer goes out late", false, &Holds::atAnswer, false},
};

TEST(FrontEndStop, ACaptureThatEndsSlowlyIsAnsweredWholeBeforeItsConnectionStops)
{
    for (const SlowEnd& slow : kSlowEnds) {
        SCOPED_TRACE(slow.name);
        FrontEnd frontEnd(slow.shows);
        StreamClient page(frontEnd.port());
        openDialog(page);
        if (HasFatalFailure())
            return;
        Gate& gate = frontEnd.holds().*slow.held;
        gate.arm();
        ASSERT_TRUE(page.sendPost("/capture", kCapture));
        ASSERT_TRUE(waitUntil([&] { return gate.held(); }));

        frontEnd.stop();
        ASSERT_TRUE(waitUntil([&] { return frontEnd.holds().stopBegan.load(); }));
        // The capture's end takes long: it goes on once the connection's
        // stop is over, or after kSlowEnd.
        waitUntil([&] { return frontEnd.holds().stopOver.load(); }, kSlowEnd);
        gate.open();

        const std::string answer = page.readAnswer();
        if (answerEnd(answer) != answer.size()) {
            ADD_FAILURE() << "not a whole answer: " << answer;
            continue;
        }
        if (slow.streams) {
            EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
            const ChunkedStream stream = parseChunked(answer);
            ASSERT_FALSE(stream.chunks.empty()) << answer;
            EXPECT_EQ("{\"done\":{\"event\":\"stopped\"}}", chunkText(stream.chunks.back()));
        } else {
            EXPECT_EQ(0u, answer.find("HTTP/1.1 500 Server Error\r\n")) << answer;
            EXPECT_EQ("{\"error\":{\"code\":5,\"message\":\"picture refused\"}}",
                      answer.substr(answer.find("\r\n\r\n") + 4));
        }
    }
}

}  // namespace
