/*
 * Tests the module through function pointers looked up by name, so the exported names are checked
 * along with the answers. The fixture loads the module and finds the query and free functions; its
 * query helper copies each answer out and frees the module's buffer at once. The tests steer the
 * answers through environment variables, each set by a ScopedVariable that puts the former state
 * back when its scope ends.
 */
#include "platform/wtsapi32/wtsapi32.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/modules/dynamic_module.h"
#include "platform/sessions/process_session.h"
#include "platform/sessions/virtual_channel.h"
#include "platform/testing/fake_chansrv.h"
#include "platform/testing/temporary_folder.h"

namespace {

// Sets a variable for one test and restores the former state.
class ScopedVariable {
public:
    // Keeps the name pointer without copying it, so the name must outlive the object; the tests
    // pass string literals. The old value is copied, because setenv may invalidate what getenv
    // returned.
    ScopedVariable(const char* name, const char* value) : mName(name)
    {
        const char* old = std::getenv(name);
        mHadValue = old != nullptr;
        if (mHadValue)
            mOld = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        // A variable that was set but empty is set to empty again, not removed; mOld alone could
        // not tell the two cases apart.
        if (mHadValue)
            setenv(mName, mOld.c_str(), 1);
        else
            unsetenv(mName);
    }

private:
    const char* mName;
    bool mHadValue = false;
    std::string mOld;
};

// Queries through the module as its users do: loaded by name at run time.
class WtsApiModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        mModule = platform::loadModule("WtsApi32");
        ASSERT_NE(mModule, nullptr);
        // The lookup yields an untyped address, so the typedef from the header has to match the
        // exported function's signature exactly.
        mQuery = reinterpret_cast<HxWTSQuerySessionInformationA>(
            platform::findModuleSymbol(mModule, "WTSQuerySessionInformationA"));
        mFree = reinterpret_cast<HxWTSFreeMemory>(platform::findModuleSymbol(mModule, "WTSFreeMemory"));
        ASSERT_NE(mQuery, nullptr);
        ASSERT_NE(mFree, nullptr);
    }
    void TearDown() override { platform::freeModule(mModule); }

    // The answer's bytes, or nothing with the errno value of the failure.
    bool query(uint32_t session, int infoClass, std::vector<unsigned char>* bytes, int* error = nullptr)
    {
        char* buffer = nullptr;
        uint32_t size = 0;
        // Cleared so that a value read after a failure comes from this call and not from an
        // earlier one.
        errno = 0;
        if (mQuery(HX_WTS_CURRENT_SERVER_HANDLE, session, infoClass, &buffer, &size) == 0) {
            if (error != nullptr)
                *error = errno;
            return false;
        }
        // The bytes are copied before the buffer goes back to the module, so callers of this
        // helper have nothing to free.
        bytes->assign(buffer, buffer + size);
        mFree(buffer);
        return true;
    }

    uint32_t sessionId()
    {
        std::vector<unsigned char> bytes;
        // EXPECT and not ASSERT, as GoogleTest's ASSERT macros return without a value and so need
        // a void function.
        EXPECT_TRUE(query(HX_WTS_CURRENT_SESSION, HX_WTS_SESSION_ID, &bytes));
        EXPECT_EQ(bytes.size(), 4u);
        uint32_t session = 0;
        std::memcpy(&session, bytes.data(), sizeof session);
        return session;
    }

    platform::ModuleHandle mModule = nullptr;
    HxWTSQuerySessionInformationA mQuery = nullptr;
    HxWTSFreeMemory mFree = nullptr;
};

TEST(WtsApiModuleNames, BothSpellingsLoadTheSameModule)
{
    platform::ModuleHandle upper = platform::loadModule("WtsApi32.dll");
    platform::ModuleHandle lower = platform::loadModule("Wtsapi32");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    // Equal addresses show that both names led to one loaded library and not to two copies of it.
    EXPECT_EQ(platform::findModuleSymbol(upper, "WTSFreeMemory"),
              platform::findModuleSymbol(lower, "WTSFreeMemory"));
    platform::freeModule(upper);
    platform::freeModule(lower);
}

TEST_F(WtsApiModule, SessionIsTheProcessSessionButZeroUnderTheServiceManager)
{
    uint32_t expected = 0;
    std::string error;
    ASSERT_TRUE(harvox::platform::getProcessSession(harvox::platform::currentProcessId(), &expected, &error));
    EXPECT_EQ(sessionId(), expected);

    // The number asked for explicitly may be the own one.
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(query(expected, HX_WTS_SESSION_ID, &bytes));

    int sockets[2];
    // Supplies a real open descriptor for the ready variable to name.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    {
        // The inner scope ends before the sockets are closed, so the variables never name a closed
        // descriptor. The temporary string from to_string may go at once, since setenv copies its
        // value.
        ScopedVariable name("HARVOX_SERVICE_NAME", "test");
        ScopedVariable ready("HARVOX_SERVICE_READY_FD", std::to_string(sockets[0]).c_str());
        EXPECT_EQ(sessionId(), 0u);
    }
    close(sockets[0]);
    close(sockets[1]);
}

TEST_F(WtsApiModule, ClientNameComesFromTheSetting)
{
    std::vector<unsigned char> bytes;
    {
        ScopedVariable name("HARVOX_CLIENT_NAME", "DESK-7");
        ASSERT_TRUE(query(HX_WTS_CURRENT_SESSION, HX_WTS_CLIENT_NAME, &bytes));
        // Length 7 takes in the literal's terminating NUL, which the answer carries too.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("DESK-7", 7));
    }
    ScopedVariable unset("HARVOX_CLIENT_NAME", nullptr);
    ASSERT_TRUE(query(HX_WTS_CURRENT_SESSION, HX_WTS_CLIENT_NAME, &bytes));
    // With no name set, the answer is still a success: an empty text, which is the NUL alone.
    EXPECT_EQ(bytes, std::vector<unsigned char>{0});
}

// In an xrdp session the channel is the session's channel server, and the
// client's name, which xrdp does not tell, is the session's display unless
// one is configured.
TEST_F(WtsApiModule, InAnXrdpSessionTheChannelServerCarriesTheChannel)
{
    // Declared first and so destroyed last, after the fake server that works inside it.
    harvox::testing::TemporaryFolder folder("wts-xrdp");
    // The 12 has to agree with the display number in DISPLAY below. "KVRvc1" is the one channel
    // this server knows, which makes "OTHER" fail further down.
    harvox::testing::FakeChansrv chansrv(folder.path(), 12, {"KVRvc1"});
    ScopedVariable session("XRDP_SESSION", "1");
    ScopedVariable sockets("XRDP_SOCKET_PATH", folder.path().c_str());
    ScopedVariable display("DISPLAY", ":12.0");
    ScopedVariable unset("HARVOX_CLIENT_NAME", nullptr);
    ScopedVariable run("HARVOX_RUN_DIR", folder.path().c_str());

    const auto open = reinterpret_cast<HxWTSVirtualChannelOpen>(platform::findModuleSymbol(mModule, "WTSVirtualChannelOpen"));
    const auto channelQuery =
        reinterpret_cast<HxWTSVirtualChannelQuery>(platform::findModuleSymbol(mModule, "WTSVirtualChannelQuery"));
    const auto closeChannel =
        reinterpret_cast<HxWTSVirtualChannelClose>(platform::findModuleSymbol(mModule, "WTSVirtualChannelClose"));
    // Checked together before the first call, as a name that was not found would leave a null
    // function pointer.
    ASSERT_TRUE(open && channelQuery && closeChannel);
    void* channel = open(HX_WTS_CURRENT_SERVER_HANDLE, HX_WTS_CURRENT_SESSION, "KVRvc1");
    ASSERT_NE(channel, nullptr);
    void* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_NE(channelQuery(channel, HX_WTS_VIRTUAL_FILE_HANDLE, &buffer, &size), 0);
    int socket = -1;
    std::memcpy(&socket, buffer, sizeof socket);
    // The descriptor was copied out above, so it stays usable after the buffer is freed and until
    // closeChannel.
    mFree(buffer);
    // False marks the byte stream of the xrdp road, and the request recorded by the fake server
    // confirms that the open went through it.
    EXPECT_FALSE(harvox::platform::channelKeepsPackets(socket));
    EXPECT_EQ(chansrv.requested(), std::vector<std::string>{"KVRvc1"});
    closeChannel(channel);

    // A channel the client did not open.
    errno = 0;
    EXPECT_EQ(open(HX_WTS_CURRENT_SERVER_HANDLE, HX_WTS_CURRENT_SESSION, "OTHER"), nullptr);
    EXPECT_EQ(errno, 2);

    std::vector<unsigned char> bytes;
    ASSERT_TRUE(query(HX_WTS_CURRENT_SESSION, HX_WTS_CLIENT_NAME, &bytes));
    // The display text stands in for the name because HARVOX_CLIENT_NAME is unset here; 6 counts
    // ":12.0" and its NUL.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(":12.0", 6));
    // Shadows the unset state from above. Destructors run in reverse order, so this one restores
    // "unset" first and the earlier one then restores the value from before the test.
    ScopedVariable name("HARVOX_CLIENT_NAME", "DESK-7");
    ASSERT_TRUE(query(HX_WTS_CURRENT_SESSION, HX_WTS_CLIENT_NAME, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("DESK-7", 7));
}

TEST_F(WtsApiModule, ClientAddressCarriesFamilyAndBytes)
{
    // Covers both families, a text that does not parse and an unset variable; the last two must
    // look the same to the caller.
    const struct {
        const char* setting;
        uint32_t family;
        std::vector<unsigned char> bytes;  // address[2...]
    } cases[] = {
        {"192.0.2.17", HX_WTS_AF_INET, {192, 0, 2, 17}},
        {"2001:db8::1", HX_WTS_AF_INET6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"not an address", HX_WTS_AF_UNSPEC, {}},
        {nullptr, HX_WTS_AF_UNSPEC, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
        ScopedVariable address("HARVOX_CLIENT_ADDRESS", c.setting);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(query(HX_WTS_CURRENT_SESSION, HX_WTS_CLIENT_ADDRESS, &bytes));
        ASSERT_EQ(bytes.size(), sizeof(HxWtsClientAddress));
        HxWtsClientAddress answer;
        std::memcpy(&answer, bytes.data(), sizeof answer);
        EXPECT_EQ(answer.addressFamily, c.family);
        std::vector<unsigned char> expected(20, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 2);
        EXPECT_EQ(std::vector<unsigned char>(answer.address, answer.address + 20), expected);
    }
}

TEST_F(WtsApiModule, RefusesUnknownClassesOtherSessionsAndMissingBuffers)
{
    std::vector<unsigned char> bytes;
    int error = 0;
    EXPECT_FALSE(query(HX_WTS_CURRENT_SESSION, 99, &bytes, &error));
    EXPECT_EQ(error, 87);
    // One above the current number is a session other than the own one, which must be refused even
    // for a known class.
    EXPECT_FALSE(query(sessionId() + 1, HX_WTS_SESSION_ID, &bytes, &error));
    EXPECT_EQ(error, 87);
    // Calls the module directly, since the query helper always passes a buffer pointer of its own.
    EXPECT_EQ(mQuery(HX_WTS_CURRENT_SERVER_HANDLE, HX_WTS_CURRENT_SESSION, HX_WTS_SESSION_ID, nullptr, nullptr),
              0);
    mFree(nullptr);  // freeing nothing is harmless
}

}  // namespace
