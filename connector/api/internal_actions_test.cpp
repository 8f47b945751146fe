// "/capture/internal" on the worker: "findWindows" counts the windows whose
// title carries the page's marker; TCP clients are refused.
#include "connector/api/internal_actions.h"

#include <stdlib.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "connector/common/json_text.h"
#include "connector/devices/mock_devices.h"
#include "platform/testing/temporary_folder.h"
#include "connector/testing/test_client.h"
#include "foundation/net/scripted_connection.h"

namespace {

// Calls the dispatcher directly, without HTTP framing, on a scripted connection that passes the
// TCP check. The window titles come from a file that an environment variable names.
class FindWindowsTest : public ::testing::Test {
protected:
    FindWindowsTest() : mDevices(""), mServer(&mLogger, &mDevices, false) {}
    // The variable belongs to the whole process and would otherwise carry over into later tests.
    ~FindWindowsTest() override { unsetenv("HARVOX_WINDOW_TITLES"); }

    void showWindows(const std::string& titles)
    {
        setenv("HARVOX_WINDOW_TITLES", mDir.write("titles", titles).c_str(), 1);
    }

    std::string ask(const std::string& request, de::quorvel::nubex::Connection* connection)
    {
        // The dispatcher looks only at the connection, so the other fields can stay null or zero.
        const RequestContext context{connection, nullptr, &mPath, 0, 0, nullptr};
        const std::unique_ptr<JsonValue> value(parseJsonText(request.data(), request.size()));
        const std::unique_ptr<JsonValue> answer(handleInternal(mServer, context, *value));
        return jsonToText(*answer);
    }

    // The nonce is pasted in unescaped, so it must hold no quote or backslash.
    std::string find(const std::string& nonce) { return ask(R"({"action":"findWindows","nonce":")" + nonce + "\"}", &mPipe); }

    harvox::testing::TemporaryFolder mDir{"connector-test"};
    TestLogger mLogger;
    MockDevices mDevices;
    // Declared after the logger and the devices, whose addresses it is given, so that it is
    // destroyed before them.
    CaptureServer::Impl mServer;
    de::quorvel::nubex::testing::ScriptedConnection mPipe;
    const std::string mPath = "/capture/internal";
};

TEST_F(FindWindowsTest, CountsWindowsWithTheMarker)
{
    const std::string longTitle(505, 'x');
    showWindows("Signing - :hx:abcdefgh: - Browser\r\n"
                "second :hx:abcdefgh: tab\n"
                "no marker abcdefgh\n"
                ":hx:abcdefgh\n" +
                std::string(500, 'y') + ":hx:abcdefgh:\n" +   // ends at unit 513: cut off
                std::string(498, 'z') + ":hx:abcdefgh:\n" +   // ends at unit 511: seen
                "\xff :hx:abcdefgh:\n"                         // not UTF-8: no such window
                "\xc3\xa4 :hx:\xc3\xa4" "bcdefgh:\n");
    // The first two titles count, and so does the one with 498 letters, since 498 + 13 = 511 just
    // fits.
    EXPECT_EQ(find("abcdefgh"), R"({"findWindows":{"count":3}})");
    // The first letter takes two bytes but one UTF-16 unit, so these nine bytes just reach the
    // minimum of 8.
    EXPECT_EQ(find("\xc3\xa4" "bcdefgh"), R"({"findWindows":{"count":1}})") << "8 UTF-16 units";
    EXPECT_EQ(find("zzzzzzzz"), R"({"findWindows":{"count":0}})");
    // An unset variable means an empty list, not a failed one.
    unsetenv("HARVOX_WINDOW_TITLES");
    EXPECT_EQ(find("abcdefgh"), R"({"findWindows":{"count":0}})") << "no windows at all";
}

TEST_F(FindWindowsTest, RefusesBadNoncesAndReportsAFailedListing)
{
    EXPECT_EQ(ask(R"({"action":"findWindows"})", &mPipe), R"({"error":{"code":1,"message":"missing \"nonce\""}})");
    // A number is refused by its type, before its text is asked for.
    EXPECT_EQ(ask(R"({"action":"findWindows","nonce":12345678})", &mPipe),
              R"({"error":{"code":1,"message":"invalid \"nonce\""}})");
    EXPECT_EQ(find("abcdefg"), R"({"error":{"code":1,"message":"\"nonce\" is too short"}})");
    // Only a value built in memory can hold bytes that are not UTF-8.
    std::unique_ptr<JsonValue> request(JsonValue::newObject());
    // The handler is called directly to bypass the parser; the conversion throws, and the handler
    // turns that into the error.
    jsonSetString(request.get(), "nonce", "\xff\xfe" "abcdefgh");
    EXPECT_EQ(jsonToText(*std::unique_ptr<JsonValue>(handleFindWindows(*request))),
              R"({"error":{"code":1,"message":"invalid \"nonce\""}})");
    EXPECT_EQ(ask(R"({"action":"other"})", &mPipe), R"({"error":{"code":1,"message":"invalid action"}})");
    // The variable names a file that was never written, which makes the listing itself fail.
    setenv("HARVOX_WINDOW_TITLES", (mDir.path() + "/missing").c_str(), 1);
    EXPECT_EQ(find("abcdefgh"), R"({"error":{"code":5,"message":"EnumWindows failed"}})");
}

TEST(CountMarkedWindow, LooksOnlyAtWhatATitleBufferHolds)
{
    unsigned count = 0;
    // Both are empty because an empty pattern would otherwise match.
    countMarkedWindow(u"", u"", &count);
    EXPECT_EQ(count, 0u) << "an empty title never counts";
    // The marker ends at unit 509, inside the limit of 511.
    countMarkedWindow(std::u16string(505, u'a') + u":hx:", u":hx:", &count);
    EXPECT_EQ(count, 1u);
    // Here it would end at unit 512, so its last colon is cut off and the count stays at 1.
    countMarkedWindow(std::u16string(508, u'a') + u":hx:", u":hx:", &count);
    EXPECT_EQ(count, 1u);
}

}  // namespace
