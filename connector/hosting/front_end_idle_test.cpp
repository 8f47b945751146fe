// The TCP front end and connections that only hold a place: they are closed
// after "request-timeout" seconds before their first request and
// "keep-alive-timeout" seconds after an answer, and at the connection bound
// an idle one is closed for a new client, never one whose request is coming
// in. A page is served while another user holds the server's every place
// and opens a new connection for each one closed, or reads no answers
// (closed after "send-timeout"); that user's clients never take the places
// of the page's connections.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "connector/testing/test_client.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(FrontEndIdle, ConnectionsWaitingForARequestAreClosedAfterTheirLimits)
{
    TestServer server("request-timeout=1;keep-alive-timeout=2");
    // Nothing sent: closed after the keep-alive limit, not after the
    // request's (a loaded client may send its first byte late).
    TestClient silent(server.port());
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_GE(millisecondsSince(start), 2000 - 20);  // the tick count's resolution

    // After an answer: two seconds for the next request (counted here from
    // before the request, as the answer may reach the client late).
    TestClient page(server.port());
    start = Clock::now();
    ASSERT_EQ(page.post("/capture/start", "{}").body, R"({"start":{"version":[1,0]}})");
    EXPECT_TRUE(page.closedByServer());
    EXPECT_GE(millisecondsSince(start), 2000 - 20);
}

// Another user's program that holds connections (connector/testing/idle_clients.cpp),
// run from a copy in a folder that user may enter (the build tree may lie
// in a folder of root's own).
class IdleClients {
public:
    IdleClients(unsigned port, int count, const char* mode = nullptr)
    {
        const std::string program = mFolder / "idle_clients";
        std::filesystem::copy_file(IDLE_CLIENTS_PROGRAM, program);
        std::filesystem::permissions(mFolder.path(), std::filesystem::perms(0755));
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program.c_str(),
                  std::to_string(port).c_str(), std::to_string(count).c_str(), mode, nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        mInput = in[1];
        mOutput = out[0];
    }
    ~IdleClients()
    {
        stop();
        close(mOutput);
    }

    // The next line the program prints ("" at its end or after the wait bound).
    std::string line()
    {
        std::string text;
        const auto end = Clock::now() + harvox::testing::kWaitBound;
        while (Clock::now() < end) {
            pollfd fd{mOutput, POLLIN, 0};
            char c;
            if (poll(&fd, 1, 100) <= 0)
                continue;
            if (read(mOutput, &c, 1) != 1 || c == '\n')
                return text;
            text += c;
        }
        return text;
    }
    // Ends it; what it says then ("reopened N").
    std::string stop()
    {
        if (mInput < 0)
            return std::string();
        close(mInput);
        mInput = -1;
        const std::string last = line();
        waitpid(mPid, nullptr, 0);
        return last;
    }

private:
    harvox::testing::TemporaryFolder mFolder{"idle_clients"};
    pid_t mPid = -1;
    int mInput = -1;
    int mOutput = -1;
};

// Whether see(state, queues) holds for a socket of /proc/net/tcp whose
// local port is the port (the state and "tx_queue:rx_queue" in hexadecimal).
template <typename See>
bool anySocketOfPort(unsigned port, See see)
{
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localEnd, remoteEnd, state, queues;
        fields >> slot >> localEnd >> remoteEnd >> state >> queues;
        if ((localEnd + " ").find(local) != std::string::npos && see(state, queues))
            return true;
    }
    return false;
}

// Whether no client waits to be accepted by the server listening on the
// port (the listening socket's receive queue).
bool acceptQueueEmpty(unsigned port)
{
    return anySocketOfPort(port, [](const std::string& state, const std::string& queues) {
        return state == "0A" && std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) == 0;
    });
}

// True once the server on the port has closed a connection of its own
// accord: one of its ends waits in FIN_WAIT1, FIN_WAIT2 or TIME_WAIT.
bool serverClosedOne(unsigned port)
{
    return anySocketOfPort(port, [](const std::string& state, const std::string&) {
        return state == "04" || state == "05" || state == "06";
    });
}

// A page's "enumerate" on a new connection while uid 65534 holds all 240
// places, which cost the server no thread each: with the idle limits off,
// only the closing of the oldest idle connection at the bound can serve it;
// with the default limits the idle connections are closed on their own as
// well. The figure is printed; the bound asserted is generous, for a loaded
// machine.
TEST(FrontEndIdle, APageIsServedWhileAnotherUserHoldsEveryPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    constexpr int kPlaces = 240;
    for (const char* limits : {"request-timeout=0;keep-alive-timeout=0", ""}) {
        SCOPED_TRACE(limits);
        const int threadsBefore = countThreads();
        TestServer server(std::string("max-connections=240;") + limits);
        IdleClients other(server.port(), kPlaces);
        ASSERT_EQ(other.line(), "ready");
        // All accepted, and none of them holds a thread.
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return acceptQueueEmpty(server.port()); }));
        EXPECT_LT(countThreads(), threadsBefore + kPlaces / 4);

        // The page connects anew for each request, as a page may.
        const Clock::time_point start = Clock::now();
        TestClient starting(server.port());
        ASSERT_EQ(starting.post("/capture/start", "{}").body, R"({"start":{"version":[1,0]}})");
        const double startTook = millisecondsSince(start);
        const Clock::time_point enumerating = Clock::now();
        TestClient page(server.port());
        const HttpAnswer answer = page.post("/capture", R"({"action":"enumerate"})");
        const double took = millisecondsSince(enumerating);
        EXPECT_EQ(answer.body.rfind(R"({"enumerate":[{"dev":0,)", 0), 0u) << answer.body;
        std::printf("beside %d idle connections of another user (%s): start %.0f ms, enumerate %.0f ms\n", kPlaces,
                    *limits != '\0' ? limits : "default limits", startTook, took);
        ::testing::Test::RecordProperty(*limits != '\0' ? "enumerateMsWithoutLimits" : "enumerateMs",
                                        std::to_string(static_cast<int>(took)));
        EXPECT_LT(startTook, 20000);
        EXPECT_LT(took, 20000);
        // The place was made by closing one of the other user's idle
        // connections; on a loaded machine its end may reach the wire after
        // the page's answer.
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return serverClosedOne(server.port()); }));
        EXPECT_NE(other.stop(), "reopened 0");
    }
}

const char kStopped[] = "{}";

// A request whose first bytes are in holds its place at the bound: the new
// client of the same user gets the place of his idle connection (one that
// has been answered), not of the receiving one.
TEST(FrontEndIdle, AtTheBoundARequestThatIsComingInKeepsItsPlace)
{
    TestServer server("max-connections=2;request-timeout=0;keep-alive-timeout=0");
    // Answered first, the idle one waits parked before the other's first
    // bytes come (on a loaded machine its thread may take its time to get
    // there after the answer).
    TestClient idle(server.port());
    ASSERT_EQ(idle.post("/capture/stop", "{}").body, kStopped);
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return idle.waitedOnByServer(); }));
    TestClient sending(server.port());
    ASSERT_TRUE(sending.send("POST /capture/stop HTTP/1.1\r\nContent-Length: 2\r\n\r\n{"));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return sending.readByServer(); }));
    TestClient newcomer(server.port());
    EXPECT_EQ(newcomer.post("/capture/stop", "{}").body, kStopped);
    EXPECT_TRUE(idle.closedByServer());
    ASSERT_TRUE(sending.send("}"));
    const HttpAnswer answer = sending.receive();
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, kStopped);
}

// Places freed by many short connections do not pile up: after them, a
// newcomer at the bound closes one idle connection, and the other serves
// its next request. (Which one is closed depends on which went idle
// first, which a loaded machine may turn round.)
TEST(FrontEndIdle, AfterManyShortConnectionsANewcomerAtTheBoundClosesOneIdleConnection)
{
    TestServer server("max-connections=2;request-timeout=0;keep-alive-timeout=0");
    // One after the other: a client whose user's every place is busy at the
    // bound (a brief one's thread on its way out) is refused. Their places
    // are free once the server has closed their ends.
    for (int i = 0; i < 50; ++i) {
        {
            TestClient brief(server.port());
            ASSERT_EQ(brief.post("/capture/stop", "{}").body, kStopped);
        }
        ASSERT_TRUE(harvox::testing::waitUntil([&] {
            return !anySocketOfPort(server.port(), [](const std::string& state, const std::string&) {
                return state == "08" || state == "01";  // CLOSE_WAIT, or not yet told of the close
            });
        }));
    }
    TestClient first(server.port());
    ASSERT_EQ(first.post("/capture/stop", "{}").body, kStopped);
    TestClient second(server.port());
    ASSERT_EQ(second.post("/capture/stop", "{}").body, kStopped);
    // Both wait idle (a place of a busy one is not given up to its own user).
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return first.waitedOnByServer() && second.waitedOnByServer(); }));
    TestClient newcomer(server.port());
    EXPECT_EQ(newcomer.post("/capture/stop", "{}").body, kStopped);
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return serverClosedOne(server.port()); }));
    const bool firstServed = first.post("/capture/stop", "{}").complete;
    const bool secondServed = second.post("/capture/stop", "{}").complete;
    EXPECT_NE(firstServed, secondServed);
}

// Another user's clients that pipeline requests and never read an answer
// fill every place; each is closed once its answer has waited
// "send-timeout" seconds, and the page is served.
TEST(FrontEndIdle, ClientsThatReadNoAnswersAreClosedAfterTheSendTimeout)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    TestServer server("max-connections=8;send-timeout=1");
    IdleClients other(server.port(), 12, "flood");
    ASSERT_EQ(other.line(), "ready");
    const Clock::time_point start = Clock::now();
    TestClient page(server.port());
    EXPECT_EQ(page.post("/capture/stop", "{}").body, kStopped);
    std::printf("beside 12 connections of another user that read nothing: page %.0f ms\n", millisecondsSince(start));
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return serverClosedOne(server.port()); }));
}

// The page's kept-alive connection waits idle longest while another user
// opens twice the bound and reopens each connection closed: that user's
// new clients take the places of his own idle connections, never the
// page's, which serves its next request.
TEST(FrontEndIdle, AnotherUsersClientsNeverTakeThePlaceOfAPagesConnection)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    constexpr int kBound = 40;
    TestServer server("max-connections=40;request-timeout=0;keep-alive-timeout=0");
    TestClient page(server.port());
    ASSERT_EQ(page.post("/capture/stop", "{}").body, kStopped);
    IdleClients other(server.port(), 2 * kBound);
    ASSERT_EQ(other.line(), "ready");
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return serverClosedOne(server.port()); }));
    EXPECT_NE(other.stop(), "reopened 0");
    EXPECT_EQ(page.post("/capture/stop", "{}").body, kStopped);
}

// Another user's clients that send one byte of a request and no more hold
// every place, and reopen each one closed: a page below its share is
// served at once, not after their "request-timeout".
TEST(FrontEndIdle, APageIsServedAtOnceWhileAnotherUsersRequestsComingInHoldEveryPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    TestServer server("max-connections=40;request-timeout=60;keep-alive-timeout=0");
    IdleClients other(server.port(), 40, "byte");
    ASSERT_EQ(other.line(), "ready");
    // Every place receiving: all accepted, and every first byte read.
    ASSERT_TRUE(harvox::testing::waitUntil([&] {
        return acceptQueueEmpty(server.port()) &&
               !anySocketOfPort(server.port(), [](const std::string& state, const std::string& queues) {
                   return state == "01" && std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) > 0;
               });
    }));
    const Clock::time_point start = Clock::now();
    TestClient page(server.port());
    EXPECT_EQ(page.post("/capture/stop", "{}").body, kStopped);
    const double took = millisecondsSince(start);
    std::printf("beside 40 requests of another user coming in: page %.0f ms\n", took);
    EXPECT_LT(took, 20000);
}

// A request that stops coming in is cut "request-timeout" seconds after
// its first byte, not after the keep-alive limit of the wait before it, and
// its client is told so (408) before the close.
TEST(FrontEndIdle, ARequestThatStopsComingInIsCutAfterTheRequestTimeoutWith408)
{
    TestServer server("request-timeout=1;keep-alive-timeout=60");
    TestClient page(server.port());
    ASSERT_EQ(page.post("/capture/stop", "{}").body, kStopped);
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(page.send("POST /capture/stop HTTP/1.1\r\n"));
    const HttpAnswer answer = page.receive();
    const double took = millisecondsSince(start);
    EXPECT_NE(answer.statusLine.find(" 408 "), std::string::npos) << answer.statusLine;
    EXPECT_TRUE(page.closedByServer());
    EXPECT_GE(took, 1000 - 20);
    EXPECT_LT(took, 20000);
}

// A request whose bytes keep coming in is not cut at "request-timeout",
// however long it takes as a whole.
TEST(FrontEndIdle, ARequestWhoseBytesKeepComingInIsNotCut)
{
    TestServer server("request-timeout=1");
    TestClient page(server.port());
    const std::string body = "{" + std::string(24, ' ') + "}";
    ASSERT_TRUE(page.send("POST /capture/stop HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n"));
    const Clock::time_point start = Clock::now();
    for (char byte : body) {
        // Paced by the client, a byte every 100 ms: 2.5 s for the body.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!page.send(std::string(1, byte)))
            break;
    }
    const HttpAnswer answer = page.receive();
    EXPECT_TRUE(answer.complete) << "cut after " << millisecondsSince(start) << " ms";
    EXPECT_EQ(answer.body, kStopped);
}

}  // namespace
