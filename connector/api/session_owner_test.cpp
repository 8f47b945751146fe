// A session belongs to the user who started it. Root's page starts one,
// plain or encrypted, selects the mock pad and captures; another local user
// (a real uid through setpriv, outside the pad group) sends plain requests
// to the same service with curl. None of them changes root's session, and
// root's capture goes on to the end that root gives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/test_client.h"
#include "platform/testing/other_user.h"
#include "platform/testing/wait_until.h"

namespace {

using harvox::testing::ChildProgram;

const char kStarted[] = "{\"start\":{\"version\":[1,0]}}";
const char kOthersSession[] = "{\"error\":{\"code\":12,\"message\":\"session belongs to another user\"}}";
const char kNotAPadUser[] =
    "{\"error\":{\"code\":12,\"message\":\"only root and the members of the pad group \\\"plugdev\\\" may start a "
    "session\"}}";
// Root's capture ends by root's cancel alone: its time-out (ten minutes)
// lies beyond every wait of the test, however busy the machine.
const char kCapture[] = "{\"action\":\"capture\",\"sampleFormat\":\"json\",\"timeout\":600000}";
// The prefix of every body of a session with "dummy" encryption, both ways.
const char kDummyFrame[] = "QXQXQXQXQXQXQXQX";

// A request of the other user, sent with curl while it runs.
std::unique_ptr<ChildProgram> othersRequest(unsigned port, const std::string& path, const std::string& body)
{
    harvox::testing::ChildOptions options = harvox::testing::otherUserOptions();
    options.collectOutput = true;
    return std::make_unique<ChildProgram>(
        harvox::testing::asOtherUser({"/usr/bin/curl", "-s", "-N", "--max-time", "120", "-d", body,
                                      "http://127.0.0.1:" + std::to_string(port) + path}),
        options);
}

std::string joined(const ChunkedStream& stream)
{
    std::string text;
    for (const std::string& chunk : stream.chunks)
        text += chunk;
    return text;
}

// Root's page: a session of its own, the mock pad selected.
class RootPage {
public:
    RootPage(unsigned port, bool encrypted) : mPort(port), mFrame(encrypted ? kDummyFrame : "")
    {
        StreamClient page(port);
        mStarted = page.post("/capture/start", encrypted ? "{\"encrypt\":\"dummy\"}" : "{}") == kStarted;
    }
    bool started() const { return mStarted; }

    // An action on a connection of its own: its answer's text.
    std::string act(const std::string& body)
    {
        StreamClient page(mPort);
        return page.post("/capture", mFrame + body);
    }
    bool beginCapture()
    {
        mCapture = std::make_unique<StreamClient>(mPort);
        return mCapture->sendPost("/capture", mFrame + kCapture) &&
               mCapture->receiveUntil([](const std::string& received) { return !received.empty(); });
    }
    // Cancels the capture (when it still runs) and reads its whole stream.
    std::string endCapture()
    {
        act("{\"action\":\"cancel\"}");
        return joined(mCapture->readStream());
    }

private:
    unsigned mPort;
    std::string mFrame;
    bool mStarted = false;
    std::unique_ptr<StreamClient> mCapture;
};

struct OthersRequest {
    const char* what;
    const char* path;
    const char* body;
    const char* answer;
};

const OthersRequest kOthersRequests[] = {
    {"cancel with an event of his own", "/capture", "{\"action\":\"cancel\",\"event\":\"evil\",\"sendSignature\":true}",
     kOthersSession},
    {"a capture on root's device", "/capture", kCapture, kOthersSession},
    {"a dialog", "/capture",
     "{\"action\":\"PadEntryOptions\",\"data\":\"<PadEntryOptions><Dialog><EmptyImage Width='640' Height='480' "
     "Color='#FFFFFF'/><Button Left='0' Top='0' Right='639' Bottom='479' Action='OKAction'/></Dialog>"
     "</PadEntryOptions>\"}",
     kOthersSession},
    {"a picture", "/capture",
     "{\"action\":\"image\",\"decode\":\"Base64\",\"data\":\"iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAC0lEQVR4"
     "2mNgQAYAAA4AATo1BFYAAAAASUVORK5CYII=\"}",
     kOthersSession},
    {"a device list", "/capture", "{\"action\":\"enumerate\"}", kOthersSession},
    {"the session's end", "/capture/stop", "{}", kOthersSession},
    {"a start from outside the pad group", "/capture/start", "{}", kNotAPadUser},
};

class SessionOwnerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "another user needs root";
    }
    bool encrypted() const { return GetParam(); }
};

TEST_P(SessionOwnerTest, AnotherUsersRequestsChangeNothingInRootsSession)
{
    for (const OthersRequest& request : kOthersRequests) {
        SCOPED_TRACE(request.what);
        TestLogger log;
        TestServer server("", "", "127.0.0.1", nullptr, &log);
        RootPage root(server.port(), encrypted());
        ASSERT_TRUE(root.started());
        ASSERT_NE(std::string::npos, root.act("{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
        ASSERT_TRUE(root.beginCapture());

        // Answered while root's capture runs: nothing of his waits for it.
        const std::unique_ptr<ChildProgram> other = othersRequest(server.port(), request.path, request.body);
        EXPECT_TRUE(harvox::testing::waitUntil([&] { return !other->outputSoFar().empty(); }));
        const std::string stream = root.endCapture();
        EXPECT_EQ(request.answer, other->finish().out);

        // Root's capture ended by root's own cancel, its session goes on.
        EXPECT_NE(std::string::npos, stream.find("{\"done\":{\"event\":\"cancel\"}}")) << stream;
        EXPECT_EQ(std::string::npos, stream.find("evil")) << stream;
        EXPECT_NE(std::string::npos, root.act("{\"action\":\"deselect\"}").find("{}"));
        EXPECT_NE(std::string::npos, log.lines().find("refused " + std::string(request.path) + " of user 65534"))
            << log.lines();
    }
}

// With the other user in the pad group, his start takes the pad from root:
// it ends root's capture and session, and the new session is his.
TEST_P(SessionOwnerTest, AStartByAnotherPadUserEndsRootsSessionAndIsHis)
{
    const harvox::testing::OtherUserUsesPads padGroup;
    TestServer server;
    RootPage root(server.port(), encrypted());
    ASSERT_TRUE(root.started());
    ASSERT_NE(std::string::npos, root.act("{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    ASSERT_TRUE(root.beginCapture());

    EXPECT_EQ(kStarted, othersRequest(server.port(), "/capture/start", "{}")->finish().out);
    EXPECT_NE(std::string::npos, root.endCapture().find("{\"done\":{\"event\":\"stopped\"}}"));
    // Root's page is refused in plain text: the session is not root's
    // now (and not encrypted).
    StreamClient page(server.port());
    EXPECT_EQ(kOthersSession, page.post("/capture", "{\"action\":\"enumerate\"}"));
    EXPECT_EQ(kOthersSession, page.post("/capture/stop", "{}"));
    const std::string othersList =
        othersRequest(server.port(), "/capture", "{\"action\":\"enumerate\"}")->finish().out;
    EXPECT_EQ(0u, othersList.find("{\"enumerate\":[")) << othersList;
    // Root takes it back.
    EXPECT_EQ(kStarted, page.post("/capture/start", "{}"));
    EXPECT_EQ(kOthersSession, othersRequest(server.port(), "/capture/stop", "{}")->finish().out);
}

// A request of the other user that waits for his session behind his own
// capture, when root's start takes the pad meanwhile: it never acts in
// root's session, and is told whose the session is now.
TEST(SessionOwnerWait, AWaitingRequestIsRefusedInTheSessionThatTookItsPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    const harvox::testing::OtherUserUsesPads padGroup;
    TestServer server;
    ASSERT_EQ(kStarted, othersRequest(server.port(), "/capture/start", "{}")->finish().out);
    ASSERT_EQ(0u, othersRequest(server.port(), "/capture", "{\"action\":\"select\",\"dev\":0}")
                      ->finish()
                      .out.find("{\"select\":"));
    const std::unique_ptr<ChildProgram> capture =
        othersRequest(server.port(), "/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}");
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return !capture->outputSoFar().empty(); }));
    const std::unique_ptr<ChildProgram> waiting =
        othersRequest(server.port(), "/capture", "{\"action\":\"enumerate\"}");
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return serverReadAll(server.port(), 2); }));

    StreamClient root(server.port());
    EXPECT_EQ(kStarted, root.post("/capture/start", "{}"));
    EXPECT_EQ(kOthersSession, waiting->finish().out);
    EXPECT_NE(std::string::npos, capture->finish().out.find("{\"done\":{\"event\":\"stopped\"}}"));
    EXPECT_EQ(0u, root.post("/capture", "{\"action\":\"enumerate\"}").find("{\"enumerate\":["));
}

// Many refused requests at once cost the log a line a second, with their
// count: every line stands for its text once and for the repeats it names.
TEST(SessionOwnerLog, RefusalsAreLoggedOnceASecondWithTheirCount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    constexpr int kRefused = 50;
    TestLogger log;
    const auto begun = std::chrono::steady_clock::now();
    {
        TestServer server("", "", "127.0.0.1", nullptr, &log);
        StreamClient root(server.port());
        ASSERT_EQ(kStarted, root.post("/capture/start", "{}"));
        std::vector<std::string> command = {"/usr/bin/curl", "-s", "--max-time", "120", "-d",
                                            "{\"action\":\"cancel\"}"};
        for (int i = 0; i < kRefused; ++i)
            command.push_back("http://127.0.0.1:" + std::to_string(server.port()) + "/capture");
        harvox::testing::ChildOptions options = harvox::testing::otherUserOptions();
        options.collectOutput = true;
        ChildProgram other(harvox::testing::asOtherUser(command), options);
        std::string expected;
        for (int i = 0; i < kRefused; ++i)
            expected += kOthersSession;
        EXPECT_EQ(expected, other.finish().out);
    }
    const long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun).count();
    const std::string text = "refused /capture of user 65534: the session belongs to user 0";
    int lines = 0;
    long said = 0;
    std::istringstream in(log.lines());
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, text.size(), text) != 0)
            continue;
        ++lines;
        const size_t more = line.find(" ... and ");
        said += 1 + (more == std::string::npos ? 0 : std::stol(line.substr(more + 9)));
    }
    EXPECT_EQ(kRefused, said) << log.lines();
    EXPECT_LE(lines, seconds + 2) << log.lines();
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, SessionOwnerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Encrypted" : "Plain";
                         });

}  // namespace
