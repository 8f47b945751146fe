// Device requests sent on one connection while another connection captures:
// they wait for the capture to end, whether "cancel" from a third
// connection or the capture's time-out ends it, and are then answered as
// usual.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/test_client.h"
#include "platform/testing/wait_until.h"

namespace {

const char kDeviceSelected[] = "{\"error\":{\"code\":4,\"message\":\"device already selected\"}}";
const char kInvalidAction[] = "{\"error\":{\"code\":1,\"message\":\"invalid action\"}}";

// True when something has come on the client's connection; does not wait.
bool hasAnswer(StreamClient& client)
{
    return client.receiveUntil([](const std::string& received) { return !received.empty(); }, 0);
}

struct WaitingRequest {
    const char* body;
    const char* answer;      // once the capture has ended
    const char* nextSelect;  // then: the answer's start to a "select"
};

const WaitingRequest kWaitingRequests[] = {
    {"{\"action\":\"enumerate\"}", kDeviceSelected, kDeviceSelected},
    {"{\"action\":\"select\",\"dev\":0}", kDeviceSelected, kDeviceSelected},
    // The device that the capture used is deleted only now.
    {"{\"action\":\"deselect\"}", "{}", "{\"select\":{\"captureWidth\":1280,"},
};

struct CaptureEnd {
    const char* name;
    const char* captureMembers;  // added to the capture request
    bool cancel;                 // a third connection sends "cancel"
    const char* doneEvent;
};

const CaptureEnd kCaptureEnds[] = {
    {"cancel", "", true, "{\"done\":{\"event\":\"cancel\"}}"},
    // A second without a sample after the curve's last.
    {"timeout", ",\"timeout\":1000", false, "{\"done\":{\"event\":\"timeout\"}}"},
};

TEST(CaptureConcurrency, DeviceRequestsWaitUntilTheCaptureHasEnded)
{
    for (const CaptureEnd& end : kCaptureEnds) {
        for (const WaitingRequest& waiting : kWaitingRequests) {
            SCOPED_TRACE(std::string(end.name) + " " + waiting.body);
            TestServer server;
            StreamClient capture(server.port());
            StreamClient other(server.port());
            StreamClient canceller(server.port());
            ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", capture.post("/capture/start", "{}"));
            ASSERT_EQ(0u, capture.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
            ASSERT_TRUE(capture.sendPost("/capture", std::string("{\"action\":\"capture\",\"sampleFormat\":\"json\"") +
                                                         end.captureMembers + "}"));

            // The mock device's curve: ten samples, 20 ms apart. The request
            // goes out with the first; no answer may come while the others
            // stream, nor after the device has gone quiet.
            const size_t lastSample = 9;
            size_t checks = 0;
            bool answeredEarly = false;
            const ChunkedStream stream = capture.readStream([&](size_t index, const std::string&) {
                if (index == 0) {
                    EXPECT_TRUE(other.sendPost("/capture", waiting.body));
                    return;
                }
                if (index > lastSample)
                    return;
                ++checks;
                answeredEarly = answeredEarly || hasAnswer(other);
                if (index == lastSample && end.cancel) {
                    EXPECT_EQ("{}", canceller.post("/capture", "{\"action\":\"cancel\"}"));
                }
            });
            ASSERT_TRUE(stream.complete);
            EXPECT_EQ(lastSample, checks);
            EXPECT_FALSE(answeredEarly);
            ASSERT_EQ(lastSample + 2, stream.chunks.size());
            // The chunk's data follows its six-character prefix.
            EXPECT_EQ(end.doneEvent, stream.chunks.back().substr(6, std::strlen(end.doneEvent)));

            EXPECT_EQ(waiting.answer, other.readPlain());
            EXPECT_EQ(0u, other.post("/capture", "{\"action\":\"select\",\"dev\":0}").find(waiting.nextSelect));
        }
    }
}

}  // namespace

// A start ends every capture that holds the session lock while it waits for
// that lock, not only the one that ran when it came: a capture that took the
// lock before the start came in would otherwise hold it for as long as it
// runs, and the start would wait for ever. Captures that wait for the lock
// behind the first come after the start.
TEST(CaptureConcurrency, AStartEndsTheCapturesThatTakeTheLockBeforeIt)
{
    TestServer server;
    StreamClient owner(server.port());
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", owner.post("/capture/start", "{}"));
    ASSERT_EQ(0u, owner.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    const std::string capture = "{\"action\":\"capture\",\"sampleFormat\":\"json\"}";
    ASSERT_TRUE(owner.sendPost("/capture", capture));
    ASSERT_TRUE(owner.receiveUntil([](const std::string& received) { return !received.empty(); }));

    // More captures of the same page wait for the lock that the first holds.
    constexpr int kWaiting = 20;
    std::vector<std::unique_ptr<StreamClient>> waiting;
    for (int i = 0; i < kWaiting; ++i) {
        waiting.push_back(std::make_unique<StreamClient>(server.port()));
        ASSERT_TRUE(waiting.back()->sendPost("/capture", capture));
    }
    for (auto& client : waiting)
        EXPECT_FALSE(hasAnswer(*client));

    StreamClient page(server.port());
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
}

// Requests that wait for the session lock behind a capture, however many,
// do not hold up a start that comes after them: the start ends the capture
// and takes the lock ahead of every one of them. Which ran first shows in
// their answers: before the start the capture's device is still selected;
// after it their session has ended, and they do not act in the new one
// (which may be another user's). Rounds, as the order is the lock's and a
// lock without an order may still let the start in first now and then.
TEST(CaptureConcurrency, AStartGoesAheadOfTheRequestsWaitingForTheSession)
{
    const std::string kSessionEnded = "{\"error\":{\"code\":2,\"message\":\"session not active\"}}";
    TestServer server;
    StreamClient page(server.port());
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
    constexpr int kWaiting = 64;
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (int i = 0; i < kWaiting; ++i) {
        waiting.push_back(std::make_unique<TestClient>(server.port()));
        // The connection's first request chooses its session, without the lock.
        ASSERT_EQ(kInvalidAction, waiting.back()->post("/capture", "{\"action\":\"none\"}").body);
    }
    const std::string enumerate = "{\"action\":\"enumerate\"}";

    constexpr int kRounds = 3;
    int ranBeforeTheStart = 0;
    for (int round = 0; round < kRounds; ++round) {
        StreamClient owner(server.port());
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", owner.post("/capture/start", "{}"));
        ASSERT_EQ(0u, owner.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
        ASSERT_TRUE(owner.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
        ASSERT_TRUE(owner.receiveUntil([](const std::string& received) { return !received.empty(); }));

        for (auto& client : waiting) {
            ASSERT_TRUE(client->send("POST /capture HTTP/1.1\r\nContent-Length: " +
                                     std::to_string(enumerate.size()) + "\r\n\r\n" + enumerate));
        }
        // Each request is read, on its way to the lock, before the start comes.
        for (auto& client : waiting)
            ASSERT_TRUE(harvox::testing::waitUntil([&] { return client->readByServer(); }));

        EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
        for (auto& client : waiting) {
            const std::string answer = client->receive().body;
            if (answer == kDeviceSelected)
                ++ranBeforeTheStart;
            else
                EXPECT_EQ(kSessionEnded, answer);
        }
    }
    EXPECT_EQ(0, ranBeforeTheStart);
}
