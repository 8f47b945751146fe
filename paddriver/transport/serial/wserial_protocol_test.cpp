#include "paddriver/transport/serial/wserial_protocol.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paddriver/transport/testing/com_port_map.h"
#include "paddriver/transport/testing/pad_transport_test.h"
#include "paddriver/transport/testing/recording_listener.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace {

using harvox::testing::TemporaryFolder;
using Bytes = std::vector<uint8_t>;

constexpr int kGet = WTVTransmitMessage::IsGetFeature | WTVTransmitMessage::IsCrc;
constexpr int kSet = WTVTransmitMessage::IsWaitAck | WTVTransmitMessage::IsCrc;
constexpr int kComPort = 9;

// A simulated STU-540 on a pseudo-terminal that COM9 names, and a serial
// transport on COM9.
class SerialTransport : public PadTransportTest<WSerialProtocol> {
protected:
    SerialTransport() : PadTransportTest("wserial_test") {}
    ~SerialTransport() override
    {
        mProtocol.reset();
        unsetenv("HARVOX_REGISTRY_DIR");
    }
    void startPad(const std::vector<std::string>& extra, int ackTimeout = 1000, RecordingListener* listener = nullptr)
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        runPad({"--pty", mFolder / "pad"}, extra);
        const std::string link = mPad->waitFor("ready pty ");
        ASSERT_EQ(mFolder / "pad", link);
        mapComPort(link, kComPort);
        listener = listener != nullptr ? listener : &mListener;
        listener->setAckTimeout(ackTimeout);
        mProtocol = std::make_unique<WSerialProtocol>(kComPort, listener);
        mProtocol->start();
        ASSERT_TRUE(mProtocol->isConnected());
    }
};

TEST_F(SerialTransport, AnswersArriveAndSetsAreConfirmedWithTheirLength)
{
    startPad({});
    std::string name;
    EXPECT_EQ(0, mProtocol->getPortName(name));
    EXPECT_EQ("\\\\.\\COM9", name);
    EXPECT_EQ(WProtocol::TransportSerial, mProtocol->getTransportType());

    send({0x80, 0x08}, kGet);
    send({0x80, 0x09}, kGet);
    send({0x80, 0x03}, kGet);
    send({0x0A, 0x01, 0x00, 0x00, 0x00}, kSet);
    send({0x80, 0x0A}, WTVTransmitMessage::IsGetFeature);  // without CRC
    ASSERT_TRUE(waitReports(4));
    ASSERT_TRUE(waitConfirms(1));
    const std::vector<Bytes> reports = mListener.reports();
    EXPECT_EQ(0x08, reports[0][0]);
    EXPECT_EQ(Bytes({0x09}), Bytes(reports[1].begin(), reports[1].begin() + 1));
    EXPECT_EQ(17u, reports[1].size());
    EXPECT_EQ(0x03, reports[2][0]);
    EXPECT_EQ(0x0A, reports[3][0]);
    // The SET with its CRC.
    ASSERT_EQ(1u, mListener.confirms().size());
    EXPECT_EQ(7u, mListener.confirms()[0].size());  // with the CRC
    EXPECT_EQ(0x0A, mListener.confirms()[0][0]);
    EXPECT_EQ(1u, logged("0a 01 00 00 00"));
}

TEST_F(SerialTransport, ResultNotificationsDecideRepetition)
{
    struct Case {
        const char* fault;
        size_t transmissions;
        size_t confirmedLength;  // 1: failed
    };
    const Case cases[] = {
        {"nak=3", 3, 1},        // "crc" three times
        {"nak=2", 3, 7},        // the third transmission succeeds
        {"result=1", 1, 7},     // "wrong command" ends the message
        {"silent=0x0a", 1, 7},  // a time-out confirms the full length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        startPad({"--fault", c.fault}, 500);
        send({0x0A, 0x01, 0x00, 0x00, 0x00}, kSet);
        ASSERT_TRUE(waitConfirms(1));
        EXPECT_EQ(c.confirmedLength, mListener.confirms()[0].size());
        mProtocol.reset();
        mPad.reset();
        EXPECT_EQ(c.transmissions, logged("0a 01 00 00 00"));
        mListener.clear();
    }
}

TEST_F(SerialTransport, WaitingMessageQueuesAWakeMarkerAndFlushConfirmsNothing)
{
    startPad({"--fault", "silent=0x0a"}, 1500);
    send({0x0A, 0x01, 0x00, 0x00, 0x00}, kSet);
    // While the answer is awaited the wake marker stands in the queue.
    // The marker is queued just after the message went to the port, so the
    // pad may have logged the message first.
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return logged("0a 01 00 00 00") != 0; }));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return mProtocol->queueSize() == 1; }));
    send({0x0A, 0x02, 0x00, 0x00, 0x00}, kSet);
    send({0x0A, 0x03, 0x00, 0x00, 0x00}, kSet);
    EXPECT_EQ(3, mProtocol->queueSize());
    mProtocol->flushQueue();
    EXPECT_EQ(0, mProtocol->queueSize());
    ASSERT_TRUE(waitConfirms(1));  // the message in flight ends by time-out
    usleep(300000);
    EXPECT_EQ(1u, mListener.confirms().size());
    EXPECT_EQ(0u, logged("0a 02 00 00 00"));
}

TEST_F(SerialTransport, DamagedAnswerIsDroppedAndTheNextArrives)
{
    startPad({"--fault", "badcrc=1"});
    send({0x80, 0x03}, kGet);
    usleep(300000);
    EXPECT_TRUE(mListener.reports().empty());
    send({0x80, 0x03}, kGet);
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(0x03, mListener.reports()[0][0]);
}

TEST_F(SerialTransport, AStrokeArrivesCompleteAndInOrder)
{
    startPad({});
    ASSERT_TRUE(mPad->playStroke(mFolder / "stroke.txt", 1000));
    EXPECT_EQ("", mListener.strokeProblem(1000));
}

// The simulator ends and its pty hangs up: the device hears once that the
// pad is gone (as from a lost TCP connection), and the end of the transport
// adds nothing.
TEST_F(SerialTransport, AHungUpLineIsReportedAsThePadGone)
{
    startPad({});
    send({0x80, 0x03}, kGet);
    ASSERT_TRUE(waitReports(1));
    EXPECT_TRUE(mListener.errors().empty());
    mPad.reset();
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return !l.errors().empty(); }));
    EXPECT_EQ(std::vector<int>{WProtocolListener::kPadGone}, mListener.errors());
    mProtocol.reset();
    EXPECT_EQ(std::vector<int>{WProtocolListener::kPadGone}, mListener.errors());
}

TEST_F(SerialTransport, ShutdownAgainstASilentPadWithoutTimeLimitEnds)
{
    startPad({"--fault", "silent=0x0a"}, 0);
    send({0x0A, 0x01, 0x00, 0x00, 0x00}, kSet);
    send({0x0A, 0x02, 0x00, 0x00, 0x00}, kSet);
    usleep(100000);
    const auto start = std::chrono::steady_clock::now();
    mProtocol.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(SerialTransportPorts, APortThatDoesNotOpenLeavesItUnconnected)
{
    TemporaryFolder folder("wserial_missing");
    setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    RecordingListener listener;
    {
        WSerialProtocol protocol(4999, &listener);
        protocol.start();
        EXPECT_FALSE(protocol.isConnected());
        const Bytes message{0x0A, 0x01, 0x00, 0x00, 0x00};
        protocol.sendMessage(message.data(), 2, kSet);
        EXPECT_EQ(1, protocol.queueSize());
    }
    EXPECT_TRUE(listener.confirms().empty());
    unsetenv("HARVOX_REGISTRY_DIR");
}

// Sends one message from inside the confirmation that arrives while the
// transport is being destroyed, and records how the queue took it.
class SendingWhileDestroyed : public RecordingListener {
public:
    int confirmMessage(const uint8_t* data, unsigned length) override
    {
        if (mProtocol != nullptr && mDestroying && !mSent) {
            mSent = true;
            const int before = mProtocol->queueSize();
            const uint8_t message[] = {0x0E, 0x01};
            mProtocol->sendMessage(message, sizeof message, WTVTransmitMessage::IsWaitAck | WTVTransmitMessage::IsCrc);
            mQueued = mProtocol->queueSize() - before;
        }
        return RecordingListener::confirmMessage(data, length);
    }
    WSerialProtocol* mProtocol = nullptr;
    std::atomic<bool> mDestroying{false};
    bool mSent = false;
    int mQueued = -1;
};

TEST_F(SerialTransport, MessagesSentWhileDrainingAreSentAndOnceStoppedIgnored)
{
    struct Case {
        int ackTimeout;
        int queued;      // what the message sent from the confirmation added to the queue
        size_t logged;   // how often the pad received it
    };
    // 2 s: the silent message ends by time-out half-way through the
    // destructor's drain (which lasts as long as the time-out), so the new
    // one has a second to go out, whatever the load. 0: the wait has no
    // limit, the drain gives up, and the confirmation comes once the
    // transport stops.
    const Case cases[] = {{2000, 1, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ackTimeout);
        SendingWhileDestroyed listener;
        startPad({"--fault", "silent=0x0a"}, c.ackTimeout, &listener);
        listener.mProtocol = mProtocol.get();
        const auto sent = std::chrono::steady_clock::now();
        send({0x0A, 0x01, 0x00, 0x00, 0x00}, kSet);
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return logged("0a 01 00 00 00") != 0; }));
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(c.ackTimeout / 2));
        listener.mDestroying = true;
        mProtocol.reset();
        mPad.reset();
        EXPECT_TRUE(listener.mSent);
        EXPECT_EQ(c.queued, listener.mQueued);
        EXPECT_EQ(c.logged, logged("0e 01"));
    }
}

}  // namespace
