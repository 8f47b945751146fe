#include "platform/testing/wait_until.h"
#include "vcclient/virtual_channel_tavrine.h"

#include "paddriver/vocabulary/channel_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vcclient/testing/fake_pad_backend.h"
#include "vcclient/testing/recording_endpoint.h"
#include "vcclient/testing/trace_capture.h"

namespace zerr::testing {
namespace {

const Bytes kStart = {0x00, 0x01};
const Bytes kStarted = {0x00, 0x01, 0x01};
const Bytes kStop = {0x00, 0x02};
const Bytes kStatus = {0x00, 0x03};

Bytes statusAnswer(uint8_t ready)
{
    return {0x00, 0x03, 0x00, 0x07, 0x00, '3', '.', '2', '.', '0', '.', '0', 0x01, 0x01, 0x00, ready};
}

class Endpoint : public ::testing::Test {
protected:
    EndpointOptions options()
    {
        EndpointOptions result;
        result.backend = [pad = mPad] { return std::make_unique<FakePadBackend>(pad); };
        result.timing.searchPeriodMs = 20;
        result.timing.readErrorPauseMs = 20;
        result.clock = [this] { return mNow; };
        return result;
    }
    // START_ACCESS with the pad plugged: answered ok and ready.
    void startWithPad()
    {
        mEndpoint.deliver(kStart);
        ASSERT_EQ(mEndpoint.packets(), std::vector<Bytes>{kStarted});
        mEndpoint.deliver(kStatus);
        ASSERT_EQ(mEndpoint.packets().back(), statusAnswer(1));
        mEndpoint.clear();
    }
    // Asks for the status until it reports ready, bounded.
    bool waitForStatus(uint8_t ready)
    {
        return harvox::testing::waitUntil(
            [&] {
                mEndpoint.deliver(kStatus);
                return mEndpoint.packets().back() == statusAnswer(ready);
            },
            harvox::testing::kWaitBound, std::chrono::milliseconds(10));
    }

    TraceCapture mTrace;
    // When the endpoint sees each delivery arrive: the test steps it.
    std::chrono::steady_clock::time_point mNow = std::chrono::steady_clock::now();
    std::shared_ptr<FakePad> mPad = std::make_shared<FakePad>();
    RecordingEndpoint mEndpoint{options()};
};

TEST_F(Endpoint, FragmentsAndAFinalPacketAreDispatchedOnceWithTheFinalType)
{
    startWithPad();
    mEndpoint.deliver({0xFF, 0x21, 0x01, 0x02});
    mEndpoint.deliver({0xFF, 0x03});
    mEndpoint.deliver({0xFF, 0x04, 0x05});
    EXPECT_TRUE(mPad->written().empty());
    mEndpoint.deliver({0x02, 0x06});

    const std::vector<FakePad::Write> written = mPad->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].data, (Bytes{0x21, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
    EXPECT_EQ(mEndpoint.packets(), (std::vector<Bytes>{{0x02, 0x21, 0x01}}));

    // The buffer starts empty again: the next packet stands alone.
    mEndpoint.deliver({0x02, 0x22, 0x07});
    EXPECT_EQ(mPad->written().back().data, (Bytes{0x22, 0x07}));
}

TEST_F(Endpoint, ASingleSetFeaturePacketIsDispatchedAsItStands)
{
    startWithPad();
    mPad->failSets = true;
    mEndpoint.deliver({0x02, 0x0A, 0x01, 0x02});
    EXPECT_EQ(mEndpoint.packets(), (std::vector<Bytes>{{0x02, 0x0A, 0x00}}));
}

TEST_F(Endpoint, GetFeatureAnswersTheReportAsTypeOne)
{
    startWithPad();
    mPad->features[0x08] = {0x08, 'S', 'T', 'U'};
    mEndpoint.deliver({0x01, 0x08});
    EXPECT_EQ(mEndpoint.packets(), (std::vector<Bytes>{{0x01, 0x08, 'S', 'T', 'U'}}));
    // A failed request is not answered.
    mEndpoint.clear();
    mEndpoint.deliver({0x01, 0x77});
    EXPECT_TRUE(mEndpoint.packets().empty());
    EXPECT_EQ(mTrace.count("IOCTL_HID_GET_FEATURE failed, error 31"), 1u);
}

TEST_F(Endpoint, FeatureRequestsBeforeStartAccessGetNoAnswer)
{
    mEndpoint.deliver({0x01, 0x08});
    mEndpoint.deliver({0x02, 0x0A, 0x01});
    mEndpoint.deliver({0xFF, 0x0A});
    mEndpoint.deliver({0x02, 0x01});
    EXPECT_TRUE(mEndpoint.packets().empty());
    EXPECT_EQ(mPad->searchCount(), 0);
}

TEST_F(Endpoint, StartWithoutAPadAnswersOkAfterTheFirstSearchAndReportsNotReady)
{
    mPad->unplug();
    mEndpoint.deliver(kStart);
    EXPECT_EQ(mEndpoint.packets(), std::vector<Bytes>{kStarted});
    EXPECT_GE(mPad->searchCount(), 1);
    mEndpoint.deliver(kStatus);
    EXPECT_EQ(mEndpoint.packets().back(), statusAnswer(0));

    // The pad thread goes on searching and finds the pad once plugged.
    mPad->plug();
    EXPECT_TRUE(waitForStatus(1));

    // A second START_ACCESS only answers.
    const int searches = mPad->searchCount();
    mEndpoint.deliver(kStart);
    EXPECT_EQ(mEndpoint.packets().back(), kStarted);
    EXPECT_EQ(mPad->searchCount(), searches);
}

TEST_F(Endpoint, StatusWithoutAccessIsNotReadyAndStopAccessClosesThePad)
{
    mEndpoint.deliver(kStatus);
    EXPECT_EQ(mEndpoint.packets(), std::vector<Bytes>{statusAnswer(0)});
    mEndpoint.clear();
    startWithPad();
    mEndpoint.deliver(kStop);
    mEndpoint.deliver(kStatus);
    EXPECT_EQ(mEndpoint.packets(), (std::vector<Bytes>{{0x00, 0x02, 0x01}, statusAnswer(0)}));
    mEndpoint.clear();
    mEndpoint.deliver({0x02, 0x0A, 0x01});
    EXPECT_TRUE(mEndpoint.packets().empty());
}

// Once the endpoint ended (its transport is going), the server end gets no
// access again: START_ACCESS is answered "not started" and opens nothing.
TEST_F(Endpoint, AfterItsEndAccessIsNeitherStartedNorStoppedAgain)
{
    startWithPad();
    mEndpoint.end();
    const int searches = mPad->searchCount();
    mEndpoint.deliver(kStart);
    mEndpoint.deliver(kStatus);
    mEndpoint.deliver(kStop);
    EXPECT_EQ(mEndpoint.packets(), (std::vector<Bytes>{{0x00, 0x01, 0x00}, statusAnswer(0), {0x00, 0x02, 0x01}}));
    EXPECT_EQ(mPad->searchCount(), searches);
    EXPECT_EQ(mTrace.count("accessAsked refused while access is ended"), 1u);
    EXPECT_EQ(mTrace.count("accessStopped refused while access is ended"), 1u);
}

TEST_F(Endpoint, MalformedPacketsAreLoggedAndNotAnswered)
{
    const struct {
        Bytes packet;
        const char* line;  // null: logged as a step, not as an error
    } cases[] = {
        {{0x00, 0x00}, nullptr},
        {{0x00, 0x05}, "invalid control packet received"},
        {{0x00, 0x01, 0x00}, "invalid control packet received"},
        // Kept as the first byte of a control packet cut across two reads;
        // the next byte does not make one, and both are dropped.
        {{0x00}, nullptr},
        {{0x01}, "invalid packet received"},
        {{0x02}, "invalid packet received"},
        {{0x03, 0x01, 0x02}, "invalid packet received"},
        {{0x80, 0x09}, "invalid packet received"},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        mTrace.clear();
        mEndpoint.deliver(c.packet);
        EXPECT_TRUE(mEndpoint.packets().empty()) << ::testing::PrintToString(c.packet);
        if (c.line != nullptr) {
            EXPECT_EQ(mTrace.count(c.line), 1u) << ::testing::PrintToString(c.packet);
        }
    }
    mEndpoint.deliver({0x00, 0x00});
    EXPECT_EQ(mTrace.count("nop"), 1u);
}

TEST_F(Endpoint, InputReportsLeaveAsTypeThreeUpTo259Bytes)
{
    startWithPad();
    Bytes big(260, 0x42);
    Bytes largest(259, 0x43);
    mPad->push(big);
    mPad->push(largest);
    mPad->push({0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // cut to 7
    mPad->push({0x01, 1, 2, 3, 4});                 // kept whole
    Bytes expectedLargest = largest;
    expectedLargest.insert(expectedLargest.begin(), 0x03);
    ASSERT_TRUE(mEndpoint.waitForPacket(Bytes{0x03, 0x01, 1, 2, 3, 4}));
    EXPECT_EQ(mEndpoint.packets(),
              (std::vector<Bytes>{expectedLargest, {0x03, 0x01, 1, 2, 3, 4, 5, 6}, {0x03, 0x01, 1, 2, 3, 4}}));
    EXPECT_EQ(mTrace.count("packet too big"), 1u);
}

// Asked for frames, every packet after, the pad thread's input reports
// included, leaves as FE, length (16-bit little-endian), packet.
TEST_F(Endpoint, FramingFramesTheAnswerAndEveryPacketAfterIt)
{
    const auto framed = [](Bytes packet) {
        packet.insert(packet.begin(), {0xFE, static_cast<uint8_t>(packet.size()), 0x00});
        return packet;
    };
    mEndpoint.deliver(kStatus);
    mEndpoint.deliver({0x00, 0x04});
    mEndpoint.deliver({0x00, 0x04});  // asked again: still framed
    mEndpoint.deliver(kStart);
    mPad->push({0x01, 1, 2, 3, 4, 5, 6});
    const Bytes report = framed({0x03, 0x01, 1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(mEndpoint.waitForPacket(report));
    EXPECT_EQ(mEndpoint.packets(), (std::vector<Bytes>{statusAnswer(0), framed({0x00, 0x04, 0x01}),
                                                       framed({0x00, 0x04, 0x01}), framed(kStarted), report}));
    EXPECT_EQ(mTrace.count("framing"), 2u);
}

// Once framed, the server end's packets may come joined in one write or
// cut across two: each is taken whole, a fragmented message too.
TEST_F(Endpoint, FramedPacketsAreCutOutOfWhatArrives)
{
    startWithPad();
    mEndpoint.deliver({0x00, 0x04});
    mEndpoint.clear();
    Bytes stream;
    for (const Bytes& packet : {kStatus, Bytes{0xFF, 0x21, 0x01}, Bytes{0x02, 0x02}, kStatus}) {
        const std::vector<uint8_t> frame = channelFrame(packet.data(), packet.size());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const auto framed = [](const Bytes& packet) { return channelFrame(packet.data(), packet.size()); };
    for (size_t cut : {stream.size(), size_t{1}, size_t{4}, size_t{9}}) {
        SCOPED_TRACE(cut);
        const size_t writes = mPad->written().size();
        mEndpoint.clear();
        for (size_t at = 0; at < stream.size(); at += cut) {
            mEndpoint.deliver(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + cut)));
        }
        EXPECT_EQ(mEndpoint.packets(),
                  (std::vector<Bytes>{framed(statusAnswer(1)), framed({0x02, 0x21, 0x01}), framed(statusAnswer(1))}));
        ASSERT_EQ(mPad->written().size(), writes + 1);
        EXPECT_EQ(mPad->written().back().data, (Bytes{0x21, 0x01, 0x02}));
    }
    EXPECT_EQ(mTrace.count("invalid"), 0u);
}

// Once framed, a frame header cut short, one that announces more than the
// server end's largest packet, or random bytes leave the cutter out of step
// (told once); a server end that comes next is answered all the same: its
// FRAMING at once where the bad header was refused, else after the begun
// frame got nothing for a second. Its packets then work as ever.
TEST_F(Endpoint, ABadFrameNeverStopsTheChannel)
{
    const auto framed = [](const Bytes& packet) { return channelFrame(packet.data(), packet.size()); };
    Bytes random = {0xFE};
    for (int i = 1; i < 48; ++i) {
        random.push_back(static_cast<uint8_t>(i * 97 + 13));
    }
    Bytes longHeader = {0xFE, 0xFF, 0xFF};
    longHeader.resize(13, 0x21);
    const struct {
        const char* name;
        Bytes bytes;
        bool pause;  // a begun frame that must expire first
    } cases[] = {
        {"a header cut short", {0xFE, 0x10}, true},
        {"a header longer than any packet", longHeader, false},
        {"a header just longer than the largest packet", {0xFE, 0x3D, 0x06, 0x02, 0x21}, false},
        {"random bytes", random, true},
        {"a frame cut short", {0xFE, 0x20, 0x00, 0x02, 0x21, 0x01}, true},
    };
    startWithPad();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mEndpoint.deliver({0x00, 0x04});
        mEndpoint.clear();
        mTrace.clear();
        mEndpoint.deliver(c.bytes);
        mEndpoint.deliver({0x00, 0x00});  // stray bytes in the bad frame's way
        if (c.pause) {
            mNow += std::chrono::milliseconds(padvocab::channel::kPartialFrameMs + 1);
        }
        mEndpoint.deliver({0x00, 0x00, 0x00, 0x04});
        mEndpoint.deliver(framed(kStatus));
        EXPECT_EQ(mEndpoint.packets(), (std::vector<Bytes>{framed({0x00, 0x04, 0x01}), framed(statusAnswer(1))}));
        EXPECT_TRUE(mPad->written().empty());
        size_t told = 0;
        for (const std::string& line : mTrace.lines()) {
            told += line.find("frame") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(told, 1u);
    }
}

// The handshake of a server end that frames nothing yet may come joined in
// one read, or cut inside a control packet: each control packet is taken
// once it is whole, and what follows the FRAMING answer is framed.
TEST_F(Endpoint, JoinedControlPacketsAreCutApart)
{
    mEndpoint.deliver({0x00, 0x00, 0x00, 0x03, 0x00, 0x03});
    EXPECT_EQ(mEndpoint.packets(), (std::vector<Bytes>{statusAnswer(0), statusAnswer(0)}));
    mEndpoint.clear();
    mEndpoint.deliver({0x00, 0x00, 0x00});
    mEndpoint.deliver({0x04});
    mEndpoint.deliver({0xFE, 0x02});  // START_ACCESS, framed now
    mEndpoint.deliver({0x00, 0x00, 0x01});
    ASSERT_EQ(mEndpoint.packets().size(), 2u);
    EXPECT_EQ(mEndpoint.packets()[0], (Bytes{0xFE, 0x03, 0x00, 0x00, 0x04, 0x01}));
    EXPECT_EQ(mEndpoint.packets()[1], (Bytes{0xFE, 0x03, 0x00, 0x00, 0x01, 0x01}));
    EXPECT_EQ(mTrace.count("invalid"), 0u);
}

TEST_F(Endpoint, AMessageOverOneMebibyteIsDroppedAndTheNextOneWorks)
{
    startWithPad();
    Bytes fragment(1596, 0x00);
    fragment[0] = 0xFF;
    fragment[1] = 0x21;
    for (size_t total = 0; total <= VirtualChannelTavrine::kMessageLimit; total += fragment.size() - 1) {
        mEndpoint.deliver(fragment);
    }
    mEndpoint.deliver({0x02, 0x01});
    EXPECT_TRUE(mPad->written().empty());
    EXPECT_TRUE(mEndpoint.packets().empty());
    EXPECT_EQ(mTrace.count("message longer than 1048576 bytes dropped"), 1u);

    mEndpoint.deliver({0xFF, 0x21, 0x01});
    mEndpoint.deliver({0x02, 0x02});
    ASSERT_EQ(mPad->written().size(), 1u);
    EXPECT_EQ(mPad->written()[0].data, (Bytes{0x21, 0x01, 0x02}));
}

TEST_F(Endpoint, UnplugReportsNotReadyAndReplugIsFoundAgain)
{
    startWithPad();
    mPad->unplug();
    EXPECT_TRUE(waitForStatus(0));
    EXPECT_EQ(mTrace.count("ReadFile() failed, device not connected"), 1u);
    mPad->plug();
    EXPECT_TRUE(waitForStatus(1));
    mPad->push({0x01, 1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(mEndpoint.waitForPacket(Bytes{0x03, 0x01, 1, 2, 3, 4, 5, 6}));
}

TEST_F(Endpoint, StopAccessWhileThePadThreadWritesDoesNotDeadlock)
{
    mEndpoint.mWriteDelayUs = 50;
    for (int round = 0; round < 20; ++round) {
        mEndpoint.deliver(kStart);
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            while (!done) {
                mPad->push({0x01, 1, 2, 3, 4, 5, 6});
                std::this_thread::yield();
            }
        });
        ASSERT_TRUE(mEndpoint.waitForPacket([](const Bytes& packet) { return packet[0] == 0x03; }));
        mEndpoint.deliver(kStop);
        done = true;
        feeder.join();
        EXPECT_TRUE(mEndpoint.waitForPacket(Bytes{0x00, 0x02, 0x01}));
        mEndpoint.clear();
        std::lock_guard<std::mutex> guard(mPad->lock);
        mPad->input.clear();
    }
}

}  // namespace
}  // namespace zerr::testing
