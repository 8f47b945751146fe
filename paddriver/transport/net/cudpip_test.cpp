/*
 * Exercises the UDP socket against real loopback sockets. LoopbackPeer plays the other side, and
 * RecordingUdp stores what the worker's callbacks report, guarded by a lock that the tests take as
 * well. Since connectTo() can return before the worker has reported Connected, and sends are
 * reported after they leave, the tests wait for a recorded condition before they compare the
 * records.
 */
#include "paddriver/transport/net/cudpip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "paddriver/transport/testing/loopback_socket.h"
#include "platform/testing/wait_until.h"
#include "utility/testing/log_capture.h"

namespace {

// A UDP socket of the test on 127.0.0.1 (a free port).
class LoopbackPeer {
public:
    LoopbackPeer() : mSocket(harvox::testing::boundLoopbackSocket(SOCK_DGRAM, &mPort))
    {
        timeval wait = {5, 0};
        // Bounds the blocking recvfrom() in receive(): at the timeout it returns -1, which becomes
        // an empty string, and the test fails instead of hanging.
        setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~LoopbackPeer() { close(mSocket); }

    int port() const { return mPort; }
    // One datagram (at most 5 s); empty when none came.
    std::string receive(sockaddr_in* from = nullptr)
    {
        // Larger than the 3000 bytes a test queues, so a datagram that was not split would show
        // its full size here.
        char buffer[4096];
        socklen_t length = sizeof(sockaddr_in);
        sockaddr_in sender{};
        const ssize_t got = recvfrom(mSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (from != nullptr)
            *from = sender;
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }
    void sendTo(const std::string& data, const sockaddr_in& to)
    {
        sendto(mSocket, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int mPort = 0;  // before the socket, which fills it
    int mSocket = -1;
};

// A free UDP port of 127.0.0.1 (bound and released again).
int freePort()
{
    // The probe's socket closes on return, so nothing reserves the port afterwards.
    LoopbackPeer probe;
    return probe.port();
}

IpAdress address(const std::string& text)
{
    return IpAdress(text.c_str(), text.size());
}

// A socket that records its callbacks.
class RecordingUdp : public CUdpIp {
public:
    // The callbacks use the lock and vectors below, so the worker has to be joined before those
    // members are destroyed.
    ~RecordingUdp() override { close(); }

    void received(const uint8_t* data, int length) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mReceived.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        mSenders.push_back(getSender());
        mChanged.notify_all();
    }
    void transmitted(const uint8_t*, int length) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mTransmitted.push_back(length);
        mChanged.notify_all();
    }
    void statusChanged(int state) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStates.push_back(state);
        mChanged.notify_all();
    }

    // Waits, bounded, until the test holds under the lock.
    template <typename Test>
    bool waitFor(Test test)
    {
        // The condition locks mLock itself, and std::mutex is not recursive: a caller must not
        // hold the lock here, and the tests take their guard after the wait.
        return harvox::testing::waitUntil(mLock, mChanged, [&] {
            std::lock_guard<std::mutex> lock(mLock);
            return test();
        });
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    // received() adds to mReceived and mSenders under one lock, so equal indexes belong to the
    // same datagram.
    std::vector<std::string> mReceived;
    std::vector<std::string> mSenders;
    std::vector<int> mTransmitted;
    std::vector<int> mStates;
};

// One transmit() of 3000 bytes puts them into the queue together, so the cuts are predictable:
// 1023 + 1023 + 954. Joining the datagrams again shows that no byte is lost or moved.
TEST(UdpSocket, QueuedBytesLeaveAsDatagramsOfAtMost1023)
{
    LoopbackPeer peer;
    RecordingUdp udp;
    ASSERT_EQ(0, udp.connectTo(address("127.0.0.1:" + std::to_string(peer.port()))));
    const std::string data(3000, 'd');
    ASSERT_EQ(0, udp.transmit(reinterpret_cast<const uint8_t*>(data.data()), 3000));
    // A length of 0 returns before data is touched, so a null pointer is fine here.
    EXPECT_EQ(0, udp.transmit(nullptr, 0));
    std::vector<size_t> sizes;
    std::string arrived;
    for (int i = 0; i < 3; ++i) {
        const std::string datagram = peer.receive();
        sizes.push_back(datagram.size());
        arrived += datagram;
    }
    EXPECT_EQ((std::vector<size_t>{1023, 1023, 954}), sizes);
    EXPECT_EQ(data, arrived);
    // The peer can have a datagram before transmitted() runs for it, as the report may wait for
    // the next writable event.
    EXPECT_TRUE(udp.waitFor([&] { return udp.mTransmitted.size() >= 3; }));
    std::lock_guard<std::mutex> guard(udp.mLock);
    EXPECT_EQ((std::vector<int>{1023, 1023, 954}), udp.mTransmitted);
    EXPECT_EQ((std::vector<int>{CUdpIp::Waiting, CUdpIp::Connected}), udp.mStates);
}

TEST(UdpSocket, DatagramsArriveWithTheirSender)
{
    LoopbackPeer peer;
    RecordingUdp udp;
    ASSERT_EQ(0, udp.connectTo(address("127.0.0.1:" + std::to_string(peer.port()))));
    // The connected socket's own port: what the peer sees.
    ASSERT_EQ(0, udp.transmit(reinterpret_cast<const uint8_t*>("hi"), 2));
    sockaddr_in from{};
    ASSERT_EQ("hi", peer.receive(&from));
    peer.sendTo("one", from);
    // Exactly the size of the receive buffer, the largest datagram that is still delivered.
    peer.sendTo(std::string(1024, 'x'), from);
    peer.sendTo(std::string(1500, 'y'), from);  // larger than the buffer: dropped
    peer.sendTo("two", from);
    ASSERT_TRUE(udp.waitFor([&] { return udp.mReceived.size() >= 3; }));
    std::lock_guard<std::mutex> guard(udp.mLock);
    EXPECT_EQ((std::vector<std::string>{"one", std::string(1024, 'x'), "two"}), udp.mReceived);
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1"}), udp.mSenders);
}

TEST(UdpSocket, BroadcastSocketBindsAndSendsToTheBroadcastAddress)
{
    // The broadcast address of 127.0.0.0/31 is 127.0.0.1 itself: the
    // socket hears what it sends, without traffic beyond loopback.
    const int port = freePort();
    IpAdress subnet = address("127.0.0.1/31:" + std::to_string(port));
    subnet.setBroadcast(true);
    RecordingUdp udp;
    ASSERT_EQ(0, udp.connectTo(subnet));
    // The worker reports "Connected" as it starts, which may be just after
    // connectTo has returned.
    EXPECT_TRUE(udp.waitFor([&] { return udp.mStates.size() >= 2; }));
    {
        std::lock_guard<std::mutex> guard(udp.mLock);
        EXPECT_EQ((std::vector<int>{CUdpIp::Waiting, CUdpIp::Connected}), udp.mStates);
    }
    ASSERT_EQ(0, udp.transmit(reinterpret_cast<const uint8_t*>("ping"), 4));
    // The arrival and the send report can come in either order, so both are awaited.
    ASSERT_TRUE(udp.waitFor([&] { return !udp.mReceived.empty() && !udp.mTransmitted.empty(); }));
    std::lock_guard<std::mutex> guard(udp.mLock);
    EXPECT_EQ("ping", udp.mReceived[0]);
    EXPECT_EQ("127.0.0.1", udp.mSenders[0]);
}

TEST(UdpSocket, IcmpErrorsAreLoggedAndTheSocketGoesOn)
{
    const int closedPort = freePort();
    utility_test::LogCapture log;
    RecordingUdp udp;
    ASSERT_EQ(0, udp.connectTo(address("127.0.0.1:" + std::to_string(closedPort))));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, udp.transmit(reinterpret_cast<const uint8_t*>("x"), 1));
        ASSERT_TRUE(udp.waitFor([&] { return udp.mTransmitted.size() > static_cast<size_t>(i); }));
        // Gives the refusal time to come back and be read by the worker; an error still pending
        // could make the next send fail, and then transmitted() would not be called for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(CUdpIp::Connected, udp.getState());
    // A refusal can surface through SO_ERROR or through recvfrom(), so the lines of both places
    // count. 111 is ECONNREFUSED on Linux.
    const auto errors = [&log] {
        int count = 0;
        for (const std::string& line : log.messages())
            count += line.find("socket error 111") != std::string::npos ||
                     line.find("recvfrom() retuned error 111") != std::string::npos;
        return count;
    };
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return errors() >= 1; }));
    EXPECT_LE(errors(), 6);  // one per refused datagram at most: no spinning
}

TEST(UdpSocket, OpeningFailures)
{
    // A name is refused by the test-network guard like one that does not
    // resolve: nothing is opened and the state stays "Undefined".
    setenv("HARVOX_TEST_NETWORK", "1", 1);
    {
        RecordingUdp udp;
        EXPECT_EQ(-17, udp.connectTo(address("no-such-pad.invalid:1002")));
        // The lookup fails before setState(Waiting), and close() had no socket to report on.
        EXPECT_EQ(CUdpIp::Undefined, udp.getState());
    }
    // Binding to an address that is not local (no traffic is sent).
    IpAdress foreign = address("192.0.2.77/24:0");
    foreign.setBroadcast(true);
    RecordingUdp udp;
    utility_test::LogCapture log;
    // bind() fails with EADDRNOTAVAIL, 99 on Linux, after Waiting was reported. No worker has
    // started, so the Disconnected comes from close() on this thread and is recorded by the time
    // connectTo() returns.
    EXPECT_EQ(-17, udp.connectTo(foreign));
    EXPECT_EQ(CUdpIp::Disconnected, udp.getState());
    std::lock_guard<std::mutex> guard(udp.mLock);
    EXPECT_EQ((std::vector<int>{CUdpIp::Waiting, CUdpIp::Disconnected}), udp.mStates);
    bool logged = false;
    for (const std::string& line : log.messages())
        logged = logged || line.find("2 CUdpIp::Impl::connectTo: cannot bind socket: rc = 99") == 0;
    EXPECT_TRUE(logged);
}

// Without any traffic the worker sits in a wait that has no timeout, so the destructor returns
// only if the stop request wakes it. The short sleep lets the worker reach that wait.
TEST(UdpSocket, DestroyingAWaitingSocketReturns)
{
    LoopbackPeer peer;
    auto udp = std::make_unique<RecordingUdp>();
    ASSERT_EQ(0, udp->connectTo(address("127.0.0.1:" + std::to_string(peer.port()))));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    udp.reset();
    // No derived class closes this one, so the base destructor has to stop the worker.
    CUdpIp plain;
    EXPECT_EQ(0, plain.connectTo(address("127.0.0.1:" + std::to_string(peer.port()))));
}

}  // namespace
