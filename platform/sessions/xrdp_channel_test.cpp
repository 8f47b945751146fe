/*
 * Tests how an xrdp session is recognised, which channels can be opened, and that packets stay
 * apart on the way to the client. The fixture points the environment at a temporary folder, and
 * FakeChansrv plays the channel server there for display 10, the number in the fixture's DISPLAY.
 * The channel tests open their socket through openXrdpChannel and then use the reads and writes of
 * virtual_channel.h on it, so the two modules are tested together over a real stream socket.
 */
#include "platform/sessions/xrdp_channel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sessions/virtual_channel.h"
#include "platform/testing/fake_chansrv.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace harvox::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// A null value removes the variable, which lets the table below tell an unset setting from an
// empty one.
void setOrUnset(const char* name, const char* value)
{
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// Gives each test a valid session on display 10 in a folder of its own. No channel server listens
// there until a test creates one.
class XrdpChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XRDP_SESSION", "1", 1);
        setenv("XRDP_SOCKET_PATH", mFolder.path().c_str(), 1);
        setenv("DISPLAY", ":10", 1);
        ASSERT_TRUE(findXrdpSession(&mSession));
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so settings left behind would reach the
        // tests that run after this one.
        for (const char* name : {"XRDP_SESSION", "XRDP_SOCKET_PATH", "DISPLAY"}) {
            unsetenv(name);
        }
    }

    harvox::testing::TemporaryFolder mFolder{"xrdp-channel"};
    XrdpSession mSession;
};

TEST_F(XrdpChannel, TheSessionNeedsAllThreeSettings)
{
    EXPECT_EQ(mSession.display, ":10");
    EXPECT_EQ(mSession.apiSocket, mFolder.path() + "/xrdpapi_10");
    // The first two rows are accepted, with a screen number and with a host and a trailing slash.
    // Each later row spoils just one of the three settings, so a refusal points to that setting's
    // check.
    const struct {
        const char* session;
        const char* folder;
        const char* display;
        const char* socket;  // nullptr: not an xrdp session
    } cases[] = {
        {"1", "/run/xrdp/sockdir", ":10.0", "/run/xrdp/sockdir/xrdpapi_10"},
        {"1", "/run/xrdp/sockdir/", "host:3", "/run/xrdp/sockdir/xrdpapi_3"},
        {nullptr, "/run/xrdp/sockdir", ":10", nullptr},
        {"", "/run/xrdp/sockdir", ":10", nullptr},
        {"1", nullptr, ":10", nullptr},
        {"1", "sockdir", ":10", nullptr},
        {"1", "/run/xrdp/sockdir", nullptr, nullptr},
        {"1", "/run/xrdp/sockdir", ":", nullptr},
        {"1", "/run/xrdp/sockdir", ":x", nullptr},
        {"1", "/run/xrdp/sockdir", ":10.", nullptr},
        {"1", "/run/xrdp/sockdir", ":10/../1", nullptr},
        {"1", "/run/xrdp/sockdir", ":99999999999", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder ? c.folder : "-") + " " + (c.display ? c.display : "-"));
        setOrUnset("XRDP_SESSION", c.session);
        setOrUnset("XRDP_SOCKET_PATH", c.folder);
        setOrUnset("DISPLAY", c.display);
        // A new one for each row, so that a path found for an earlier row can't pass for this
        // one's.
        XrdpSession session;
        EXPECT_EQ(findXrdpSession(&session), c.socket != nullptr);
        if (c.socket != nullptr) {
            EXPECT_EQ(session.apiSocket, c.socket);
        }
    }
}

TEST_F(XrdpChannel, OpensOnlyWhatTheClientHasOpen)
{
    uint32_t error = 0;
    // Nothing listens in the folder yet, so it is the connect that fails.
    EXPECT_EQ(openXrdpChannel(mSession, "KVRvc1", 5000, &error), -1);
    EXPECT_EQ(error, 2u);  // no channel server
    harvox::testing::FakeChansrv chansrv(mFolder.path(), 10, {"KVRvc1"});
    // Eight bytes, one more than the limit. This name and the empty one are refused before any
    // connection is made.
    EXPECT_EQ(openXrdpChannel(mSession, "KVRvc123", 5000, &error), -1);
    EXPECT_EQ(error, 87u);
    EXPECT_EQ(openXrdpChannel(mSession, "", 5000, &error), -1);
    EXPECT_EQ(error, 87u);
    // This name is short enough to be sent, but the client has only KVRvc1 open, so the refusal
    // comes from the server's status.
    EXPECT_EQ(openXrdpChannel(mSession, "rdpdr", 5000, &error), -1);
    EXPECT_EQ(error, 2u);
    const int channel = openXrdpChannel(mSession, "KVRvc1", 5000, &error);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(channelKeepsPackets(channel));
    // Only the two names that passed the length check reached the server, in the order they were
    // asked for.
    EXPECT_EQ(chansrv.requested(), (std::vector<std::string>{"rdpdr", "KVRvc1"}));
    close(channel);
}

// The channel server hands on each read as one write to the client: twenty
// packets written back to back reach it as twenty writes, not merged, and
// what the client writes comes back as a stream.
TEST_F(XrdpChannel, EveryPacketReachesTheClientAsAWriteOfItsOwn)
{
    harvox::testing::FakeChansrv chansrv(mFolder.path(), 10, {"KVRvc1"});
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> delivered;
    chansrv.onDeliver([&](const Bytes& chunk, uint32_t, uint32_t) {
        std::lock_guard<std::mutex> guard(lock);
        delivered.push_back(chunk);
        changed.notify_all();
    });
    uint32_t error = 0;
    const int channel = openXrdpChannel(mSession, "KVRvc1", 5000, &error);
    ASSERT_GE(channel, 0);
    // Each write returns only once the server has read its two bytes. Without that wait, two
    // packets could be taken by one read and arrive as a single chunk of four bytes.
    for (int i = 0; i < 20; ++i) {
        const uint8_t status[2] = {0x00, 0x03};
        ASSERT_EQ(writeChannelPacket(channel, status, sizeof status, 30000), ChannelIo::done);
    }
    // The condition locks the mutex itself, so it must be called without the mutex held: a
    // std::mutex can't be locked twice by one thread.
    ASSERT_TRUE(harvox::testing::waitUntil(lock, changed, [&] {
        std::lock_guard<std::mutex> guard(lock);
        return delivered.size() >= 20;
    }));
    EXPECT_EQ(delivered, std::vector<Bytes>(20, Bytes{0x00, 0x03}));

    const uint8_t answers[] = {0x00, 0x01, 0x01, 0x00, 0x02, 0x01};
    chansrv.clientWrite(answers, 3);
    chansrv.clientWrite(answers + 3, 3);
    Bytes stream;
    // The two writes of three bytes may come back as one read of six or in smaller pieces, so the
    // loop collects until all six are there and only their order is compared.
    while (stream.size() < sizeof answers) {
        uint8_t buffer[64];
        size_t got = 0;
        ASSERT_EQ(readChannelPacket(channel, -1, buffer, sizeof buffer, 30000, &got), ChannelIo::done);
        stream.insert(stream.end(), buffer, buffer + got);
    }
    EXPECT_EQ(stream, Bytes(answers, answers + sizeof answers));
    close(channel);
}

}  // namespace
}  // namespace harvox::platform
