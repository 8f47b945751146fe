// Another user (65534) holds his capture and keeps a thousand "enumerate"
// requests waiting for its session lock, each on a connection of its own
// (scripts/flood_clients.py lock). His waiting requests hold no thread:
// root's page, a new connection for each request, is answered promptly
// from the first second of his flood on, and the server's threads do not
// grow with his requests. The figures are printed; the bounds asserted are
// generous, for a loaded machine (scripts/bench-connections measures).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "connector/testing/test_client.h"
#include "platform/testing/child_program.h"
#include "platform/testing/other_user.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using harvox::testing::ChildOptions;
using harvox::testing::OtherUserProcess;

constexpr int kWaiting = 1000;
// A probe of root's page every 50 ms, as a page's polling might.
constexpr auto kProbeEvery = std::chrono::milliseconds(50);
// Threads beyond those the server ran before the flood: the capture's and
// a few that were serving when they were counted.
constexpr int kThreadMargin = 32;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time of one OPTIONS request on a new connection (-1: not answered).
double probe(unsigned port)
{
    const Clock::time_point start = Clock::now();
    TestClient page(port);
    if (!page.send("OPTIONS /capture HTTP/1.1\r\nContent-Length: 0\r\n\r\n"))
        return -1;
    const HttpAnswer answer = page.receive();
    if (!answer.complete || answer.statusLine.find(" 200 ") == std::string::npos)
        return -1;
    return millisecondsSince(start);
}

// The flood, run from a copy in a folder the other user may enter.
class LockFlood {
public:
    LockFlood(unsigned port, int count)
    {
        const std::string script = mFolder / "flood_clients.py";
        std::filesystem::copy_file(FLOOD_CLIENTS_SCRIPT, script);
        std::filesystem::permissions(mFolder.path(), std::filesystem::perms(0755));
        std::filesystem::permissions(script, std::filesystem::perms(0644));
        ChildOptions options = harvox::testing::otherUserOptions();
        options.collectOutput = true;
        options.withInput = true;
        mProgram = std::make_unique<harvox::testing::ChildProgram>(
            harvox::testing::asOtherUser({"/usr/bin/python3", script, "lock", std::to_string(port),
                                          std::to_string(count)}),
            options);
    }
    std::string line(std::chrono::milliseconds bound) { return mProgram->readLine(bound); }
    ~LockFlood() { mProgram->closeInput(); }

private:
    harvox::testing::TemporaryFolder mFolder{"lock_flood"};
    std::unique_ptr<harvox::testing::ChildProgram> mProgram;
};

TEST(FrontEndWaiting, APageIsAnsweredPromptlyWhileAnotherUsersRequestsWaitForHisSession)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    // He may start a session of his own.
    const harvox::testing::OtherUserUsesPads padGroup;
    TestServer server;
    ASSERT_GE(probe(server.port()), 0);
    const int threadsBefore = countThreads();

    LockFlood flood(server.port(), kWaiting);
    // Probed from the flood's start, while it ramps, until it stands (each
    // of its requests read by the server) and a second more.
    double worst = 0;
    int probes = 0;
    int unanswered = 0;
    std::string ready;
    Clock::time_point stood;
    const Clock::time_point end = Clock::now() + std::chrono::minutes(2);
    for (;;) {
        const double took = probe(server.port());
        ++probes;
        if (took < 0)
            ++unanswered;
        worst = std::max(worst, took);
        if (ready.empty()) {
            ready = flood.line(kProbeEvery);
            stood = Clock::now();
        } else {
            // The probes' pace while the flood stands, not a wait for it.
            std::this_thread::sleep_for(kProbeEvery);
            if (Clock::now() - stood > std::chrono::seconds(1))
                break;
        }
        if (Clock::now() > end)
            break;
    }
    ASSERT_EQ(ready, "ready");
    // While every request still waits: a loaded machine's passing burst of
    // pool threads settles, threads held by waiting requests would not.
    int threadsDuring = countThreads();
    harvox::testing::waitUntil([&] { return (threadsDuring = countThreads()) < threadsBefore + kThreadMargin; });
    std::printf("beside %d requests of another user waiting for his session: %d probes, worst %.0f ms, "
                "%d unanswered; threads %d before, %d during\n",
                kWaiting, probes, worst, unanswered, threadsBefore, threadsDuring);
    EXPECT_EQ(0, unanswered);
    EXPECT_LT(worst, 1000);
    EXPECT_LT(threadsDuring, threadsBefore + kThreadMargin);
}

}  // namespace
