/*
 * Drives the server end of the pad channel against a scripted client in the same process and
 * checks the packets sent, the reports and confirms passed on, and the log text. The base fixture
 * gives each test its own run folder, session id and listener; a test first creates the client,
 * then starts a server end, whose handshake is over when start() returns. Since a read thread
 * delivers answers, the tests wait for a packet count, a listener condition or a log line before
 * they compare. A derived fixture repeats part of this on a second channel module with 8-byte
 * packets.
 */
#include "paddriver/transport/channel/wvirtual_channel_protocol.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paddriver/transport/channel/channel_api_loader.h"
#include "paddriver/transport/testing/recording_listener.h"
#include "paddriver/transport/testing/scripted_channel_client.h"
#include "platform/sessions/named_lock.h"
#include "platform/sessions/remote_session.h"
#include "platform/testing/lock_holder.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "utility/testing/log_capture.h"

namespace {

using harvox::testing::TemporaryFolder;
using Bytes = std::vector<uint8_t>;

// Largest packet the fragmentation tests expect, type byte included: 1595 message bytes still fit
// in one packet, 1596 need two.
constexpr size_t kWtsPacket = 1596;

// Matches a part of a line, so callers give just the telling words. It looks once at what is
// logged so far; for text the read thread logs later, use waitLogged().
bool logged(const utility_test::LogCapture& log, const std::string& text)
{
    const std::vector<std::string> lines = log.messages();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Waits, bounded, until the text was logged.
bool waitLogged(const utility_test::LogCapture& log, const std::string& text)
{
    return harvox::testing::waitUntil([&] { return logged(log, text); });
}

// A run folder of the test's own, the client end of the channel in this
// process's session, and the channel's server end with a recording listener.
class VirtualChannel : public ::testing::Test {
protected:
    // The environment is set before anything looks up the session or opens a channel. Both ZERRP
    // variables are removed so that values inherited from the shell can't change the locking or
    // the shutdown.
    void SetUp() override
    {
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        setenv("HARVOX_CLIENT_NAME", "abc", 1);
        unsetenv("ZERRP_NO_MUTEX");
        unsetenv("ZERRP_STOP_EVENT");
        std::string error;
        ASSERT_TRUE(harvox::platform::remoteSessionId(&mSession, &error)) << error;
        // 0 stands for a process outside a remote session, the case in which the last test of this
        // fixture expects the start to fail.
        ASSERT_NE(0u, mSession);
    }
    void TearDown() override
    {
        // Server ends go first: their destructors send STOP_ACCESS and end the read threads, so
        // the client is still there to receive it and the run folder variable is still set.
        mProtocols.clear();
        mClient.reset();
        unsetenv("HARVOX_RUN_DIR");
        unsetenv("HARVOX_CLIENT_NAME");
        unsetenv("ZERRP_NO_MUTEX");
    }
    // A started server end; its listener is mListener for the first one.
    WVirtualChannelProtocol& startProtocol(RecordingListener* listener = nullptr)
    {
        // Held by pointer, so the returned reference stays valid when a second server end makes
        // the vector grow; it ends with mProtocols.clear().
        mProtocols.push_back(std::make_unique<WVirtualChannelProtocol>(listener != nullptr ? listener : &mListener));
        mProtocols.back()->start();
        return *mProtocols.back();
    }
    void send(WVirtualChannelProtocol& protocol, const Bytes& message, int flags)
    {
        protocol.sendMessage(message.data(), static_cast<int>(message.size()), flags);
    }
    bool waitPackets(size_t count, size_t connection = 0)
    {
        // The count runs from the start of the connection and so includes the three handshake
        // packets: two messages of one packet each are awaited as 5.
        return mClient->waitUntil([&](ScriptedChannelClient& c) { return c.packets(connection).size() >= count; });
    }

    TemporaryFolder mFolder{"wvc_test"};
    uint32_t mSession = 0;
    std::unique_ptr<ScriptedChannelClient> mClient;
    RecordingListener mListener;
    // Declared after the listener and the client, so destroyed before them even without
    // TearDown(); each server end keeps a plain pointer to its listener.
    std::vector<std::unique_ptr<WVirtualChannelProtocol>> mProtocols;
};

TEST_F(VirtualChannel, StartsWithNopAccessAndStatusThenCarriesReportsAndStopsAccess)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    WVirtualChannelProtocol& protocol = startProtocol();
    ASSERT_TRUE(protocol.isConnected());
    ASSERT_TRUE(waitPackets(3));
    // NOP, START_ACCESS, STATUS, in this order. There is no FRAMING request among them, as this
    // channel keeps packet boundaries itself.
    EXPECT_EQ((std::vector<Bytes>{{0x00, 0x00}, {0x00, 0x01}, {0x00, 0x03}}), mClient->packets());
    std::string text = "x";
    EXPECT_EQ(0, protocol.getPortName(text));
    EXPECT_EQ("VirtualChannel", text);
    EXPECT_EQ(-1, protocol.getInterfacePath(text));
    EXPECT_EQ("", text);
    EXPECT_EQ(WProtocol::TransportNetwork, protocol.getTransportType());
    EXPECT_FALSE(protocol.supportsBulk());

    send(protocol, {0x80, 0x09}, 0);  // a GET by its first byte
    send(protocol, {0x20, 0x00}, WTVTransmitMessage::IsWaitAck);
    // The SET went out after the GET, so its confirm is taken as the sign that the GET's answer
    // has come too; the reports below are compared without another wait.
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return l.confirms().size() == 1; }));
    ASSERT_TRUE(waitPackets(5));
    // In a GET the type byte replaces the leading 0x80, so 80 09 leaves as 01 09. A SET keeps all
    // its bytes behind the type, so 20 00 leaves as 02 20 00.
    EXPECT_EQ(Bytes({0x01, 0x09}), mClient->packets()[3]);
    EXPECT_EQ(Bytes({0x02, 0x20, 0x00}), mClient->packets()[4]);
    EXPECT_EQ(Bytes({0x20}), mListener.confirms()[0]);
    ASSERT_EQ(1u, mListener.reports().size());
    EXPECT_EQ(Bytes({0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}), mListener.reports()[0]);

    mClient->push({0x03, 0x01, 0x81, 0x00, 0x10, 0x00, 0x20, 0x03});  // a pen report
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return l.reports().size() == 2; }));
    // The listener gets the report without the type byte 03.
    EXPECT_EQ(Bytes({0x01, 0x81, 0x00, 0x10, 0x00, 0x20, 0x03}), mListener.reports()[1]);

    // Destroying the server end is what sends the sixth packet, 00 02.
    mProtocols.clear();
    ASSERT_TRUE(waitPackets(6));
    EXPECT_EQ(Bytes({0x00, 0x02}), mClient->packets().back());
}

TEST_F(VirtualChannel, LongMessagesAreFragmentedAndReassembledByTheClientRule)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    WVirtualChannelProtocol& protocol = startProtocol();
    ASSERT_TRUE(protocol.isConnected());
    struct Case {
        size_t length;
        std::vector<size_t> packetSizes;
    };
    const size_t p = kWtsPacket;
    // With P = 1596 a fragment carries 1595 bytes. Length 1596 leaves as 1595 + 1, packets of 1596
    // and 2; 3190 as 1595 + 1595, two full packets; 3191 as 1595 + 1595 + 1, the last again of 2.
    const Case cases[] = {
        {p - 1, {p}},
        {p, {p, 2}},
        {2 * p - 2, {p, p}},
        {2 * p - 1, {p, p, 2}},
    };
    // Index of the first packet after the handshake's three; it moves on by each case's packets.
    size_t seen = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes message(c.length);
        for (size_t i = 0; i < message.size(); ++i) {
            // The pattern repeats every 256 bytes, and 1595 is no multiple of that, so two
            // fragments put together in the wrong order would not compare equal.
            message[i] = static_cast<uint8_t>(i * 7 + c.length);
        }
        // The first byte can make a message a GET, as 0x80 does in the test above; a fixed 0x26
        // keeps every case a SET whatever the pattern gives.
        message[0] = 0x26;
        send(protocol, message, WTVTransmitMessage::IsWaitAck);
        ASSERT_TRUE(waitPackets(seen + c.packetSizes.size()));
        const std::vector<Bytes> packets = mClient->packets();
        for (size_t i = 0; i < c.packetSizes.size(); ++i) {
            EXPECT_EQ(c.packetSizes[i], packets[seen + i].size());
            // Just the last packet bears the message's own type; those before it are FF, which
            // tells the client that more follows.
            EXPECT_EQ(i + 1 < c.packetSizes.size() ? 0xFF : 0x02, packets[seen + i][0]);
        }
        seen += c.packetSizes.size();
        Bytes expected{0x02};
        expected.insert(expected.end(), message.begin(), message.end());
        EXPECT_EQ(expected, mClient->messages().back());
    }
}

TEST_F(VirtualChannel, MessagesOfTwoThreadsNeverInterleave)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    WVirtualChannelProtocol& protocol = startProtocol();
    ASSERT_TRUE(protocol.isConnected());
    const auto sender = [&](uint8_t id) {
        // 4788 bytes make four packets: three fragments of 1595 bytes and a last packet with the
        // remaining 3. Each thread fills its messages with its own id, so a foreign fragment
        // shows.
        Bytes message(3 * kWtsPacket, id);
        for (int i = 0; i < 30; ++i) {
            send(protocol, message, 0);
        }
    };
    std::thread first(sender, 0x26);
    std::thread second(sender, 0x27);
    first.join();
    second.join();
    ASSERT_TRUE(mClient->waitUntil([](ScriptedChannelClient& c) { return c.messages().size() == 60; }));
    for (const Bytes& message : mClient->messages()) {
        ASSERT_EQ(3 * kWtsPacket + 1, message.size());
        // One 0x02, the type byte, and otherwise a single id: a fragment of the other thread would
        // mix 0x26 with 0x27 and break the second count.
        EXPECT_EQ(1, std::count(message.begin(), message.end(), 0x02));
        EXPECT_EQ(message.size() - 1, static_cast<size_t>(std::count(message.begin(), message.end(), message[1])));
    }
}

TEST_F(VirtualChannel, ClientPacketsOfEveryKind)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    // Created before the start, since the handshake's own lines are looked up as well.
    utility_test::LogCapture log;
    WVirtualChannelProtocol& protocol = startProtocol();
    ASSERT_TRUE(protocol.isConnected());
    // The status answer first: what the test sends comes after it.
    ASSERT_TRUE(waitLogged(log, "VC client has Tavrine: yes"));
    EXPECT_TRUE(logged(log, "VC client version: 3.2.0.0"));
    const std::vector<Bytes> packets = {
        {0x00, 0x00},                    // NOP answer
        {0x00},                          // invalid control
        {0x00, 0x09, 0x01},              // unknown control
        {0x00, 0x02, 0x01},              // STOP_ACCESS answer
        {0x00, 0x03, 0x00, 0x09, 0x00, '3'},  // a status block longer than the packet
        {0x00, 0x03, 0x07, 0x00, 0x00},  // an unknown tag
        {0x02, 0x20, 0x00},              // a SET that failed: not confirmed
        {0x01},                          // an empty GET answer: nothing to pass
        {0x07, 0x01},                    // an unknown type
        {},                              // an empty packet
        {0x02, 0x21, 0x01},              // a SET done
    };
    for (const Bytes& packet : packets) {
        mClient->push(packet);
    }
    // Packets are read in the order pushed, so the confirm for 0x21, the last one, shows that
    // those before it were handled. That it is the sole confirm shows that 02 20 00, whose last
    // byte says failed, gave none.
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return l.confirms().size() == 1; }));
    EXPECT_EQ(Bytes({0x21}), mListener.confirms()[0]);
    EXPECT_TRUE(mListener.reports().empty());
    EXPECT_TRUE(protocol.isConnected());
    for (const char* line : {"received CONTROL response: NOP", "invalid CONTROL response (length=1)",
                             "invalid CONTROL response (0x09, length=3)", "STOP_ACCESS successful",
                             "truncated message", "unknown tag 7", "received unknown message 0x07",
                             "packet too short"}) {
        EXPECT_TRUE(logged(log, line)) << line;
    }
}

TEST_F(VirtualChannel, AClientThatGoesAwayEndsReadinessOnce)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    WVirtualChannelProtocol& protocol = startProtocol();
    ASSERT_TRUE(protocol.isConnected());
    mClient->hangUp();
    // The loss is noticed on the read thread, some time after hangUp() returns. Once the error has
    // reached the listener, readiness must be gone already.
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return !l.errors().empty(); }));
    EXPECT_FALSE(protocol.isConnected());
    mProtocols.clear();  // the read thread joined: nothing more can come
    EXPECT_EQ(std::vector<int>{-28}, mListener.errors());
}

TEST_F(VirtualChannel, StartAccessRefusedLeavesItNotReady)
{
    // The second argument is the client's answer to START_ACCESS: 0 refuses, and -1 in a later
    // test gives no answer.
    mClient = std::make_unique<ScriptedChannelClient>(mSession, 0);
    utility_test::LogCapture log;
    WVirtualChannelProtocol& protocol = startProtocol();
    EXPECT_FALSE(protocol.isConnected());
    EXPECT_TRUE(logged(log, "the client could not start access"));
    EXPECT_EQ(2u, mClient->packets().size());  // no STATUS
}

// Answers to a question that was answered already, or never asked on this
// channel, are refused by the handshake (logged) and change nothing.
TEST_F(VirtualChannel, AnswersOutOfTurnAreRefusedAndChangeNothing)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    utility_test::LogCapture log;
    WVirtualChannelProtocol& protocol = startProtocol();
    ASSERT_TRUE(protocol.isConnected());
    mClient->push({0x00, 0x01, 0x00});  // START_ACCESS "failed", once started
    // Waiting here pins the refusal to the START_ACCESS answer before the next packets are pushed.
    ASSERT_TRUE(waitLogged(log, "accessOff refused in state ready"));
    mClient->push({0x00, 0x04, 0x01});  // FRAMING on a channel that keeps packets
    mClient->push({0x03, 0x01, 0x81, 0x00, 0x10, 0x00, 0x20, 0x03});  // a pen report after them
    // Had the FRAMING answer been accepted, the server end would now expect frames and this plain
    // report would not come through.
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return l.reports().size() == 1; }));
    EXPECT_EQ(Bytes({0x01, 0x81, 0x00, 0x10, 0x00, 0x20, 0x03}), mListener.reports()[0]);
    EXPECT_TRUE(protocol.isConnected());
    send(protocol, {0x80, 0x09}, 0);  // still unframed
    ASSERT_TRUE(waitPackets(4));
    EXPECT_EQ(Bytes({0x01, 0x09}), mClient->packets()[3]);
}

TEST_F(VirtualChannel, UnansweredStartAccessStillBecomesReadyAfterTenSeconds)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession, -1);
    utility_test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    WVirtualChannelProtocol& protocol = startProtocol();
    // start() itself waits out the bound, so its duration can be measured from outside; 9900 ms
    // leaves a little slack below ten seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
    EXPECT_TRUE(protocol.isConnected());
    EXPECT_TRUE(logged(log, "Timeout waiting for START ACCESS result"));
}

TEST_F(VirtualChannel, OneClientServesOneSessionAtATime)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    const std::string lockName =
        "Global\\ZERR-M-BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";  // SHA-256 of "abc"
    struct Case {
        const char* noMutex;  // nullptr: unset
        bool secondReady;
    };
    // Just the exact text "1" switches the lock off. "0" and "1 " with a trailing space leave it
    // on, so there the second server end is refused.
    const Case cases[] = {{nullptr, false}, {"0", false}, {"1 ", false}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noMutex != nullptr ? c.noMutex : "(unset)");
        if (c.noMutex != nullptr) {
            setenv("ZERRP_NO_MUTEX", c.noMutex, 1);
        } else {
            unsetenv("ZERRP_NO_MUTEX");
        }
        utility_test::LogCapture log;
        RecordingListener second;
        ASSERT_TRUE(startProtocol().isConnected());
        // The first server end still lives in mProtocols and holds the lock while the second one
        // starts.
        EXPECT_EQ(c.secondReady, startProtocol(&second).isConnected());
        EXPECT_EQ(!c.secondReady, logged(log, "Tavrine is in use"));
        if (c.noMutex == nullptr) {
            EXPECT_EQ(0, access(harvox::platform::NamedLock::pathOf(lockName).c_str(), F_OK));
        }
        // Gives up the lock before the next case, and ends the second server end while its
        // listener, local to this round, still exists.
        mProtocols.clear();
    }
}

// A user outside the pad group (uid 65534) who got hold of the client's
// lock file before (a folder of mode 1777, a file of mode 0666) cannot keep
// the channel from the session: root makes the lock anew and takes it, and
// the user can no longer even open it.
TEST_F(VirtualChannel, AUserOutsideThePadGroupCannotHoldTheClientsLock)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    const std::string path = harvox::platform::NamedLock::pathOf(
        "Global\\ZERR-M-BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");  // "abc"
    const std::string global = path.substr(0, path.rfind('/'));
    // Lets uid 65534 pass through the folders above the lock file; without that its attempts to
    // open the file would fail for the wrong reason.
    ASSERT_EQ(0, chmod(mFolder.path().c_str(), 0755));
    ASSERT_EQ(0, chmod((mFolder / "run").c_str(), 0755));
    ASSERT_EQ(0, mkdir(global.c_str(), 0755));
    // Set by chmod because the mode given to mkdir is cut by the umask.
    ASSERT_EQ(0, chmod(global.c_str(), 01777));
    mFolder.write("run/global/" + path.substr(path.rfind('/') + 1), "");
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    // Takes the lock as uid 65534 and keeps it while the server end starts; the check below makes
    // sure that the obstacle is really in place.
    harvox::testing::LockHolder planted(path, 30, 65534);
    ASSERT_TRUE(planted.holding());

    utility_test::LogCapture log;
    ASSERT_TRUE(startProtocol().isConnected()) << log.text();
    EXPECT_FALSE(logged(log, "Tavrine is in use"));
    // The same user tries the same path again, where the lock file made anew now lies.
    harvox::testing::LockHolder again(path, 30, 65534);
    EXPECT_FALSE(again.holding());
    EXPECT_TRUE(mProtocols.back()->isConnected());
}

TEST_F(VirtualChannel, NoRemoteSessionNoClientOrNoChannelLeavesItNotReady)
{
    {
        // Session 0: a process the service control started.
        int sockets[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
        setenv("HARVOX_SERVICE_NAME", "test", 1);
        // The service variables need a real descriptor, hence the socket pair.
        setenv("HARVOX_SERVICE_READY_FD", std::to_string(sockets[0]).c_str(), 1);
        utility_test::LogCapture log;
        EXPECT_FALSE(startProtocol().isConnected());
        EXPECT_TRUE(logged(log, "Not in a remote session"));
        // Removed before the next block, which needs the process to count as part of the remote
        // session again to get as far as the open.
        unsetenv("HARVOX_SERVICE_NAME");
        unsetenv("HARVOX_SERVICE_READY_FD");
        close(sockets[0]);
        close(sockets[1]);
    }
    {
        // Nobody listens: the open fails, and messages go nowhere.
        utility_test::LogCapture log;
        WVirtualChannelProtocol& protocol = startProtocol();
        EXPECT_FALSE(protocol.isConnected());
        EXPECT_TRUE(logged(log, "WTSVirtualChannelOpen() failed, error 2"));
        // Sending without a channel must be harmless to the caller: the message is dropped, and no
        // confirm comes although one was asked for.
        send(protocol, {0x20, 0x00}, WTVTransmitMessage::IsWaitAck);
        EXPECT_TRUE(mListener.confirms().empty());
    }
}

// The other server module, from the test's module folder: its packet size
// comes from the client data (here 8 bytes).
class VirtualChannelWf : public VirtualChannel {
protected:
    void SetUp() override
    {
        VirtualChannel::SetUp();
        // The module is chosen once per process. If another test in this process has already made
        // that choice and it was not this module, the variables below would come too late.
        if (WfApiLoader::instance().attempted() && !WfApiLoader::instance().isLoaded()) {
            GTEST_SKIP() << "this process chose its channel module already";
        }
        setenv("HARVOX_MODULE_DIR", WF_MODULE_DIR, 1);
        setenv("HARVOX_TEST_WF_PACKET_SIZE", "8", 1);
    }
    void TearDown() override
    {
        // The base class ends the server ends first, while the module's variables are still set.
        VirtualChannel::TearDown();
        unsetenv("HARVOX_MODULE_DIR");
        unsetenv("HARVOX_TEST_WF_PACKET_SIZE");
        unsetenv("ZERRP_STOP_EVENT");
    }
};

TEST_F(VirtualChannelWf, FragmentsByTheClientsPacketSize)
{
    mClient = std::make_unique<ScriptedChannelClient>(mSession);
    WVirtualChannelProtocol& protocol = startProtocol();
    ASSERT_TRUE(protocol.isConnected());
    ASSERT_TRUE(WfApiLoader::instance().isLoaded());
    size_t seen = 3;
    for (size_t length : {7u, 8u, 14u, 15u}) {
        SCOPED_TRACE(length);
        Bytes message(length, static_cast<uint8_t>(length));
        message[0] = 0x26;
        send(protocol, message, 0);
        // With P = 8 a fragment carries 7 bytes: 7 fits in one packet, 8 goes as 7 + 1, 14 as 7 +
        // 7, and 15 as 7 + 7 + 1.
        const size_t packets = length < 8 ? 1 : length < 15 ? 2 : 3;
        ASSERT_TRUE(waitPackets(seen + packets));
        for (size_t i = 0; i < packets; ++i) {
            EXPECT_LE(mClient->packets()[seen + i].size(), 8u);
        }
        seen += packets;
        Bytes expected{0x02};
        expected.insert(expected.end(), message.begin(), message.end());
        EXPECT_EQ(expected, mClient->messages().back());
    }
    send(protocol, {0x80, 0x03}, WTVTransmitMessage::IsGetFeature);
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return !l.reports().empty(); }));
    // The report begins with the id asked for, as the type byte has been taken off.
    EXPECT_EQ(0x03, mListener.reports()[0][0]);
}

TEST_F(VirtualChannelWf, ShutdownWithoutStopEventEndsWithinAboutASecond)
{
    // Both values of the variable must keep to the same time limit.
    for (const char* stopEvent : {"0", "1"}) {
        SCOPED_TRACE(stopEvent);
        setenv("ZERRP_STOP_EVENT", stopEvent, 1);
        setenv("ZERRP_NO_MUTEX", "1", 1);
        mClient = std::make_unique<ScriptedChannelClient>(mSession);
        ASSERT_TRUE(startProtocol().isConnected());
        const auto start = std::chrono::steady_clock::now();
        // Times the destructor alone: STOP_ACCESS, the end of the read thread and the closing of
        // the channel.
        mProtocols.clear();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
        // Done here because assigning a new client in the next round would build it before the old
        // one is destroyed, leaving two clients in one session.
        mClient.reset();
    }
}

}  // namespace
