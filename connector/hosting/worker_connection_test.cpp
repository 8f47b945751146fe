// Finding the running workers and opening a worker's pipe: only a worker
// that runs as root or as its session's user is reachable.
#include "connector/hosting/worker_connection.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"
#include "connector/testing/test_client.h"
#include "connector/testing/wait_for_worker.h"
#include "connector/hosting/worker_pipe.h"
#include "platform/net/local_pipe.h"
#include "platform/net/unix_endpoint.h"

namespace {

// Covers both ends of the number range, letter case, and near misses in the prefix and the digits.
TEST(WorkerPipeName, OnlyOrvak3SessionWithADecimalNumber)
{
    const struct {
        const char* name;
        bool worker;
        uint32_t session;
    } cases[] = {
        {"Orvak3\\Session\\3", true, 3},
        {"orvak3\\SESSION\\0", true, 0},
        {"Orvak3\\Session\\4294967295", true, 4294967295u},
        {"Orvak3\\Session\\4294967296", false, 0},
        {"Orvak3\\Session\\", false, 0},
        {"Orvak3\\Session\\12x", false, 0},
        {"Orvak3\\Session\\+1", false, 0},
        {"Orvak3\\Sessions\\1", false, 0},
        {"Orvak3\\Session1", false, 0},
        {"Other\\Session\\1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0, the value that the refused rows expect, so those rows also show that a
        // failed parse leaves the output alone.
        uint32_t session = 0;
        EXPECT_EQ(parseWorkerPipeName(c.name, &session), c.worker);
        EXPECT_EQ(session, c.session);
    }
}

class WorkerPipeTest : public ::testing::Test {
protected:
    // Points the pipe functions at a fresh folder, so that workers running on the machine do not
    // show up in the listings.
    WorkerPipeTest()
    {
        // Workers of other users make their pipes here too.
        chmod(mDir.path().c_str(), 0777);
        setenv("HARVOX_PIPE_DIR", mDir.path().c_str(), 1);
    }
    ~WorkerPipeTest() override
    {
        // The body runs before the members are destroyed, so pipes and children are gone before
        // mDir is.
        for (harvox::platform::PipeInstance* instance : mInstances)
            harvox::platform::closePipeInstance(instance);
        for (pid_t child : mChildren) {
            // The children sleep in pause() and would not end by themselves; waitpid then reaps
            // each one so that no zombie stays.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        unsetenv("HARVOX_PIPE_DIR");
    }

    void serve(const std::string& pipeName)
    {
        harvox::platform::PipeInstance* instance = nullptr;
        // A failed assertion returns from serve() only; the calling test runs on.
        ASSERT_EQ(harvox::platform::createPipeInstance(("\\\\.\\pipe\\" + pipeName).c_str(), true, {-1}, &instance),
                  0u);
        mInstances.push_back(instance);
    }

    // A worker of the session that runs as another user.
    void serveAsUser(uint32_t session, uid_t user)
    {
        // substr(9) cuts off the nine characters "\\.\pipe\", leaving "Orvak3\Session\<session>"
        // to be encoded as the file name in the folder.
        const std::string path = mDir.path() + "/" + harvox::platform::encodeEndpointName(
                                                          getWorkerPipeName(session).substr(9));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is changed first, because a process that has given up root may no longer
            // change it. Listening comes last, so that the endpoint belongs to the other user.
            if (setgid(user) != 0 || setuid(user) != 0 || harvox::platform::listenAt(path, 4) < 0)
                _exit(1);
            pause();
            // _exit skips the exit handlers and destructors that the child copied from the test
            // process.
            _exit(0);
        }
        mChildren.push_back(child);
        // fork() returns before the child listens, so a connect right away could come too early.
        waitForWorker(session);
    }

    harvox::testing::TemporaryFolder mDir{"connector-test"};
    TestLogger mLogger;
    // Served by this process itself, unlike the workers in mChildren.
    std::vector<harvox::platform::PipeInstance*> mInstances;
    std::vector<pid_t> mChildren;
};

// Mixes two valid workers with a name without a number, one without the session part and one with
// another first part; only the valid two may be listed.
TEST_F(WorkerPipeTest, ListsTheSessionsOfServedWorkerPipes)
{
    EXPECT_TRUE(listSessionWorkers().empty());
    serve("Orvak3\\Session\\3");
    serve("Orvak3\\Session\\12");
    serve("Orvak3\\Session\\x");
    serve("Orvak3\\Other");
    serve("Something\\Session\\4");
    std::vector<uint32_t> sessions = listSessionWorkers();
    // The listing order is not fixed, so the numbers are sorted before they are compared.
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(sessions, (std::vector<uint32_t>{3, 12}));
}

TEST_F(WorkerPipeTest, ConnectsOnlyToAWorkerOfRootOrTheSessionsUser)
{
    // Only root may switch the child to another user, so without it the test is skipped, not
    // failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play other users";
    std::unique_ptr<WindowsHandleConnection> kept;
    std::string error;
    // Nothing serves session 5 yet: this is the plain case of a missing pipe, and its text must
    // also reach the log.
    EXPECT_FALSE(connectWorkerPipe(&mLogger, 5, &kept, &error));
    EXPECT_EQ(error, "worker 5 not reachable");
    EXPECT_NE(mLogger.lines().find("worker 5 not reachable"), std::string::npos);

    serve("Orvak3\\Session\\7");
    EXPECT_TRUE(connectWorkerPipe(&mLogger, 7, &kept, &error)) << error;
    ASSERT_NE(kept, nullptr);

    // Session 5 belongs to user 4.
    serveAsUser(5, 4);
    WindowsHandleConnection* before = kept.get();
    EXPECT_TRUE(connectWorkerPipe(&mLogger, 5, &kept, &error)) << error;
    // The new connection is created while the old one still exists, so the two addresses must
    // differ.
    EXPECT_NE(kept.get(), before) << "the new connection replaces the kept one";

    // User 4 serving the pipe of session 9 (user 8) is not that session's worker.
    serveAsUser(9, 4);
    before = kept.get();
    EXPECT_FALSE(connectWorkerPipe(&mLogger, 9, &kept, &error));
    // The same text as for a missing pipe: the caller cannot tell the two cases apart.
    EXPECT_EQ(error, "worker 9 not reachable");
    EXPECT_EQ(kept.get(), before) << "a failed open keeps the old connection";
}

}  // namespace
