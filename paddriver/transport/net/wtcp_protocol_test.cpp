#include "paddriver/transport/net/wtcp_protocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "paddriver/transport/net/wtcp_request.h"
#include "paddriver/transport/testing/loopback_socket.h"
#include "paddriver/transport/testing/pad_transport_test.h"
#include "paddriver/transport/testing/recording_listener.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace {

using harvox::testing::TemporaryFolder;
using Bytes = std::vector<uint8_t>;

constexpr int kGet = WTVTransmitMessage::IsGetFeature;
constexpr int kSet = WTVTransmitMessage::IsWaitAck;
const Bytes kSetting{0x0A, 0x01, 0x00, 0x00, 0x00};

// A simulated STU-540 on a loopback port, and a network transport to it.
class TcpTransport : public PadTransportTest<WTcpProtocol> {
protected:
    TcpTransport() : PadTransportTest("wtcp_test") {}
    void startPad(const std::vector<std::string>& extra, int ackTimeout = 1000)
    {
        runPad({"--tcp", "127.0.0.1:0"}, extra);
        const std::string address = mPad->waitFor("ready tcp ");
        ASSERT_EQ(0u, address.find("127.0.0.1:"));
        mListener.setAckTimeout(ackTimeout);
        mProtocol = std::make_unique<WTcpProtocol>(address.c_str(), 1000, &mListener);
        mProtocol->start();
        ASSERT_TRUE(mProtocol->isConnected());
    }
    // Sends the settings 1 to count, each with the flags flagsOf gives it;
    // returns the simulator's log lines for them.
    std::vector<std::string> sendSettings(uint8_t count, const std::function<int(uint8_t)>& flagsOf)
    {
        std::vector<std::string> lines;
        for (uint8_t i = 1; i <= count; ++i) {
            send({0x0A, i, 0x00, 0x00, 0x00}, flagsOf(i));
            char line[32];
            snprintf(line, sizeof line, "0a %02x 00 00 00", i);
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(TcpTransport, AnswersArriveAndSetsAreConfirmedWithTheirLength)
{
    startPad({});
    std::string name = "x";
    EXPECT_EQ(0, mProtocol->getPortName(name));
    EXPECT_EQ("127.0.0.1", name);
    EXPECT_EQ(0, mProtocol->getInterfacePath(name));
    EXPECT_EQ("", name);
    EXPECT_EQ(WProtocol::TransportNetwork, mProtocol->getTransportType());

    send({0x80, 0x08}, kGet);
    send({0x80, 0x09}, 0);  // the flag is added
    send(kSetting, kSet);
    send({0x80, 0x0A}, kGet);
    send({0x80, 0x03}, kGet);
    ASSERT_TRUE(waitReports(4));
    const std::vector<Bytes> reports = mListener.reports();
    ASSERT_EQ(4u, reports.size());
    EXPECT_EQ(0x08, reports[0][0]);
    EXPECT_EQ(0x09, reports[1][0]);
    EXPECT_EQ(17u, reports[1].size());
    EXPECT_EQ(Bytes({0x0A, 0x01}), Bytes(reports[2].begin(), reports[2].begin() + 2));  // the setting read back
    EXPECT_EQ(0x03, reports[3][0]);
    ASSERT_EQ(1u, mListener.confirms().size());
    EXPECT_EQ(kSetting, mListener.confirms()[0]);
    EXPECT_EQ(1u, logged("0a 01 00 00 00"));
}

TEST_F(TcpTransport, NaksAndTimeOutsAreRetriedAtMostThreeTimes)
{
    struct Case {
        const char* fault;
        size_t transmissions;
        size_t confirmedLength;  // 1: failed
        int ackTimeout = 200;
    };
    const Case cases[] = {
        {"nak=3", 3, 1},
        {"nak=2", 3, 5},        // the third transmission succeeds
        {"result=1", 1, 5},     // a refused SET is still answered
        {"silent=0x0a", 3, 1},  // unanswered: sent again
        // Late, but within twice the time-out, by a margin that a loaded
        // machine's scheduling does not eat up.
        {"late=0x0a:1800", 1, 5, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        startPad({"--fault", c.fault}, c.ackTimeout);
        send(kSetting, kSet);
        ASSERT_TRUE(waitConfirms(1));
        EXPECT_EQ(c.confirmedLength, mListener.confirms()[0].size());
        mProtocol.reset();
        mPad.reset();
        EXPECT_EQ(c.transmissions, logged("0a 01 00 00 00"));
        mListener.clear();
    }
}

TEST_F(TcpTransport, FlushQueueConfirmsNothing)
{
    startPad({"--fault", "silent=0x0a"}, 300);
    send(kSetting, kSet);
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return logged("0a 01 00 00 00") != 0; }));
    send({0x0A, 0x02, 0x00, 0x00, 0x00}, kSet);
    send({0x0A, 0x03, 0x00, 0x00, 0x00}, kSet);
    EXPECT_EQ(2, mProtocol->queueSize());
    mProtocol->flushQueue();
    EXPECT_EQ(0, mProtocol->queueSize());
    ASSERT_TRUE(waitConfirms(1));  // the message in flight ends after its retries
    usleep(300000);
    EXPECT_EQ(1u, mListener.confirms().size());
    EXPECT_EQ(0u, logged("0a 02 00 00 00"));
}

// Requests that ask for nothing after their answer (an image's pieces, the
// GETs) each go out on the answer to the one before, from the connection
// thread: a NAK sends its own request again and holds the next one back.
TEST_F(TcpTransport, RequestsWithoutConfirmationGoOutInOrderAndOnlyAfterAPositiveAnswer)
{
    startPad({"--fault", "nak=1"});
    std::vector<std::string> expected{"0a 01 00 00 00"};  // NAKed, then sent again
    const std::vector<std::string> settings = sendSettings(20, [](uint8_t) { return 0; });
    expected.insert(expected.end(), settings.begin(), settings.end());
    send({0x80, 0x0A}, kGet);
    expected.push_back("80 0a");
    ASSERT_TRUE(waitReports(1));
    const Bytes setting = mListener.reports()[0];
    ASSERT_LE(2u, setting.size());
    EXPECT_EQ(Bytes({0x0A, 0x14}), Bytes(setting.begin(), setting.begin() + 2));  // the last one's value
    EXPECT_EQ(expected, logged());
    EXPECT_TRUE(mListener.confirms().empty());
}

// A chain that outlasts the wait for one answer (every answer 300 ms late,
// waits of 1 s): the transmit thread wakes in its middle and takes over the
// request in flight. Each request still goes out once and in order, and the
// one in it that asks for a confirmation gets exactly one.
TEST_F(TcpTransport, AChainLongerThanTheWaitForOneAnswerSendsEachRequestOnce)
{
    startPad({"--fault", "late=0x0a:300"}, 500);
    constexpr uint8_t kConfirmed = 7;
    std::vector<std::string> expected = sendSettings(10, [](uint8_t i) { return i == kConfirmed ? kSet : 0; });
    send({0x80, 0x08}, kGet);
    expected.push_back("80 08");
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(0x08, mListener.reports()[0][0]);
    EXPECT_EQ(expected, logged());
    ASSERT_EQ(1u, mListener.confirms().size());
    EXPECT_EQ(Bytes({0x0A, kConfirmed, 0x00, 0x00, 0x00}), mListener.confirms()[0]);
}

// The request that waits for the answer to the one in flight is still
// queued: a flush drops it unsent.
TEST_F(TcpTransport, FlushQueueDropsTheRequestWaitingForTheAnswerInFlight)
{
    startPad({"--fault", "silent=0x0a"}, 300);
    send(kSetting, 0);  // never answered: sent three times
    send({0x0A, 0x02, 0x00, 0x00, 0x00}, 0);
    send({0x0A, 0x03, 0x00, 0x00, 0x00}, 0);
    // With the second transmission the next request waits for its answer.
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return logged("0a 01 00 00 00") == 2; }));
    EXPECT_EQ(2, mProtocol->queueSize());
    mProtocol->flushQueue();
    EXPECT_EQ(0, mProtocol->queueSize());
    send({0x80, 0x08}, kGet);  // answered once the first one gave up
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(0x08, mListener.reports()[0][0]);
    EXPECT_EQ((std::vector<std::string>{"0a 01 00 00 00", "0a 01 00 00 00", "0a 01 00 00 00", "80 08"}), logged());
}

TEST_F(TcpTransport, AStrokeArrivesCompleteAndInOrder)
{
    startPad({});
    ASSERT_TRUE(mPad->playStroke(mFolder / "stroke.txt", 1000));
    EXPECT_EQ("", mListener.strokeProblem(1000));
}

TEST_F(TcpTransport, ReportsSharingOneReadAreTakenApart)
{
    // Seven pen reports per write, and a confirmation in front of some.
    startPad({"--fault", "coalesce=7"});
    send(kSetting, kSet);
    ASSERT_TRUE(mPad->playStroke(mFolder / "stroke.txt", 1000));
    EXPECT_EQ("", mListener.strokeProblem(1000));
    ASSERT_TRUE(waitConfirms(1));
    EXPECT_EQ(kSetting, mListener.confirms()[0]);
}

TEST_F(TcpTransport, ADroppedConnectionComesBackAndTheNextGetIsAnswered)
{
    startPad({"--fault", "drop=1"}, 300);
    send({0x80, 0x03}, kGet);  // answered, then the pad hangs up
    ASSERT_TRUE(waitReports(1));
    // What is sent for the pad that went is dropped: the next request goes
    // to the pad once it is back.
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return !l.errors().empty(); }));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return mProtocol->isConnected(); }));
    send({0x80, 0x08}, kGet);
    ASSERT_TRUE(waitReports(2));
    EXPECT_EQ(0x08, mListener.reports().back()[0]);
    EXPECT_TRUE(mProtocol->isConnected());
    // The device heard of the lost connection once; the end of the
    // transport is no error.
    EXPECT_EQ(std::vector<int>{-28}, mListener.errors());
    mProtocol.reset();
    EXPECT_EQ(std::vector<int>{-28}, mListener.errors());
}

// A loopback socket that listens, on a free port; -1 when it does not.
int listeningSocket(int& port)
{
    const int listening = harvox::testing::boundLoopbackSocket(SOCK_STREAM, &port);
    return listen(listening, 4) == 0 ? listening : -1;
}

// A network transport to the loopback port, started.
std::unique_ptr<WTcpProtocol> startedTransport(int port, RecordingListener& listener)
{
    auto protocol = std::make_unique<WTcpProtocol>(("127.0.0.1:" + std::to_string(port)).c_str(), 1000, &listener);
    protocol->start();
    return protocol;
}

// A pad that dies can still accept one more connection (its listening
// socket outlives the connected one for a moment) and then drop it: the
// device hears of the loss once, and of a second loss only after the pad
// talked again.
TEST(TcpTransportLosses, AConnectionDroppedBeforeThePadTalkedIsTheSameLoss)
{
    int port = 0;
    const int listening = listeningSocket(port);
    ASSERT_LE(0, listening);
    RecordingListener listener;
    auto protocol = startedTransport(port, listener);
    ASSERT_TRUE(protocol->isConnected());
    const auto lost = [&](size_t count) {
        return listener.waitUntil([&](RecordingListener& l) { return l.errors().size() >= count; });
    };

    close(accept(listening, nullptr, nullptr));
    ASSERT_TRUE(lost(1));
    close(accept(listening, nullptr, nullptr));  // accepted and dropped at once
    const int talking = accept(listening, nullptr, nullptr);  // after the drop was seen
    EXPECT_EQ(std::vector<int>{WProtocolListener::kPadGone}, listener.errors());
    const uint8_t status[] = {0x03, 0x00, 0x00, 0x00};
    ASSERT_EQ(4, write(talking, status, sizeof status));
    ASSERT_TRUE(listener.waitUntil([](RecordingListener& l) { return !l.reports().empty(); }));
    close(talking);
    ASSERT_TRUE(lost(2));
    protocol.reset();
    EXPECT_EQ(2u, listener.errors().size());
    close(listening);
}

// Bytes from the socket until count arrived, the peer closed it, or 5 s
// passed without any.
Bytes readSome(int socket, size_t count)
{
    Bytes got;
    while (got.size() < count) {
        pollfd wanted{socket, POLLIN, 0};
        if (poll(&wanted, 1, 5000) != 1) {
            break;
        }
        uint8_t buffer[512];
        const ssize_t n = read(socket, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// The pad goes while the transmit thread waits for the answer to an
// image's start, with the reply time-out grown for the image (over three
// minutes): the wait ends with the connection, the pieces queued behind it
// are dropped, and the pad that is back at its address gets the next
// request at once, and nothing meant for the pad that went.
TEST(TcpTransportLosses, ALostConnectionEndsTheWaitInFlightAndDropsWhatWasQueued)
{
    int port = 0;
    const int listening = listeningSocket(port);
    ASSERT_LE(0, listening);
    RecordingListener listener;
    listener.setAckTimeout(218200);
    auto protocol = startedTransport(port, listener);
    ASSERT_TRUE(protocol->isConnected());
    const int first = accept(listening, nullptr, nullptr);
    const Bytes start{0x25, 0x00};
    protocol->sendMessage(start.data(), 2, 0);
    const Bytes piece{0x26, 0x01, 0x00, 0x55};
    for (int i = 0; i < 3; ++i) {
        protocol->sendMessage(piece.data(), static_cast<int>(piece.size()), 0);
    }
    int startFlags = 0;
    const Bytes startWire = WTcpRequest::encapsulate(start.data(), 2, startFlags);
    ASSERT_EQ(startWire, readSome(first, startWire.size())) << "the image's start, unanswered";
    close(first);
    ASSERT_TRUE(listener.waitUntil([](RecordingListener& l) { return !l.errors().empty(); }));

    const int second = accept(listening, nullptr, nullptr);
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return protocol->isConnected(); }));
    const Bytes status{0x80, 0x03};
    protocol->sendMessage(status.data(), 2, kGet);
    int statusFlags = kGet;
    const Bytes statusWire = WTcpRequest::encapsulate(status.data(), 2, statusFlags);
    EXPECT_EQ(statusWire, readSome(second, statusWire.size())) << "the next request waited behind the lost one";
    protocol.reset();
    close(second);
    close(listening);
}

// A status answer that comes after the transport gave up on its request,
// in the middle of a stroke, and shares one write with the pen reports
// around it: the device gets the answer and every pen report.
TEST(TcpTransportLosses, AnAnswerLateAmidAStrokeCostsNoPenReport)
{
    int port = 0;
    const int listening = listeningSocket(port);
    ASSERT_LE(0, listening);
    RecordingListener listener;
    listener.setAckTimeout(20);
    auto protocol = startedTransport(port, listener);
    const int pad = accept(listening, nullptr, nullptr);
    ASSERT_TRUE(protocol->isConnected());
    // Neither is answered in time: the setting's confirmation (failed, length
    // 1) says that the transport is done with the status request too.
    const Bytes getStatus{0x80, 0x03};
    protocol->sendMessage(getStatus.data(), static_cast<int>(getStatus.size()), kGet);
    protocol->sendMessage(kSetting.data(), static_cast<int>(kSetting.size()), kSet);
    ASSERT_TRUE(listener.waitUntil([](RecordingListener& l) { return !l.confirms().empty(); }));
    EXPECT_EQ(Bytes{0x0A}, listener.confirms()[0]);

    const std::vector<Bytes> sent{{0x01, 0x80, 0x10, 0x00, 0x20, 0x00, 0x30},
                                  {0x01, 0x80, 0x11, 0x00, 0x21, 0x00, 0x31},
                                  {0x03, 0x01, 0x00, 0x00},
                                  {0x01, 0x80, 0x12, 0x00, 0x22, 0x00, 0x32},
                                  {0x01, 0x80, 0x13, 0x00, 0x23, 0x00, 0x33}};
    Bytes delivery;
    for (const Bytes& report : sent) {
        delivery.insert(delivery.end(), report.begin(), report.end());
    }
    ASSERT_EQ(static_cast<ssize_t>(delivery.size()), write(pad, delivery.data(), delivery.size()));
    // Until the last byte written has reached the listener, in whatever report.
    ASSERT_TRUE(listener.waitUntil([&](RecordingListener& l) {
        const std::vector<Bytes> reports = l.reports();
        return !reports.empty() && reports.back().back() == delivery.back();
    }));
    EXPECT_EQ(sent, listener.reports());
    protocol.reset();
    close(pad);
    close(listening);
}

TEST_F(TcpTransport, ShutdownAgainstASilentPadWithoutTimeLimitEnds)
{
    startPad({"--fault", "silent=0x0a"}, 0);
    send(kSetting, kSet);
    send({0x0A, 0x02, 0x00, 0x00, 0x00}, kSet);
    usleep(100000);
    const auto start = std::chrono::steady_clock::now();
    mProtocol.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(TcpTransportAddress, NoListenerLeavesItUnconnectedAndAMalformedAddressThrows)
{
    RecordingListener listener;
    {
        // A port bound by this test that listens to nobody: the connect is refused.
        const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(0, bind(bound, reinterpret_cast<sockaddr*>(&address), size));
        ASSERT_EQ(0, getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size));
        const std::string text = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        WTcpProtocol protocol(text.c_str(), 500, &listener);
        protocol.start();
        EXPECT_FALSE(protocol.isConnected());
        protocol.sendMessage(kSetting.data(), static_cast<int>(kSetting.size()), kSet);
        EXPECT_EQ(1, protocol.queueSize());
        close(bound);
    }
    EXPECT_TRUE(listener.confirms().empty());
    EXPECT_THROW(WTcpProtocol("300.1.1.1:1002", 500, &listener), std::runtime_error);
}

}  // namespace
