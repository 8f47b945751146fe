/*
 * These tests drive an echoing server over pipes kept in a temporary folder, with clients and
 * rival servers both in this process and in forked children. The fixture points HARVOX_PIPE_DIR at
 * that folder before a server starts, so forked children inherit the setting. RunningServer runs
 * the server on a second thread and returns once a pipe is listed, after which echoOnce plays the
 * client. A child reports through its exit code, because an expectation that fails in it would not
 * reach the parent's test result.
 */
#include "foundation/net/named_pipe_thread_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/local_pipe.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Mixed case on purpose: tests reach the same pipe with other spellings, and listPipes gives the
// name back in lower case.
const char kPipeName[] = "\\\\.\\pipe\\Orvak3\\Session\\7";

class RecordingLogger : public Logger {
public:
    void log(const char* text) override
    {
        std::lock_guard<std::mutex> hold(mLock);
        mTexts.push_back(text);
    }
    // Returns a copy made under the lock, so a test can walk it while server threads still log.
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mTexts;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mTexts;
};

// Echoes what a client sends until it closes or the thread is stopped.
class EchoThread : public NamedPipeThreadServerThread {
public:
    using NamedPipeThreadServerThread::NamedPipeThreadServerThread;

    // Both calls wait without a time limit, so the loop ends only when one of them gives a result
    // other than 0, as after the client closes or stop is called.
    void serve() override
    {
        char buffer[256];
        for (;;) {
            size_t got = 0;
            if (getConnection()->recvSomeOctets(buffer, sizeof buffer, got, -1) != 0) {
                return;
            }
            size_t sent = 0;
            if (getConnection()->sendAllOctets(buffer, got, sent, -1) != 0) {
                return;
            }
        }
    }
    void stop() override { getConnection()->stop(); }
};

class EchoServer : public NamedPipeThreadServer {
public:
    EchoServer(Logger* logger, const harvox::platform::PipeAccess* access) : NamedPipeThreadServer(logger, access) {}
    NamedPipeThreadServerThread* createThread(WindowsHandleConnection* connection) override
    {
        ++threads;
        return new EchoThread(connection);
    }
    // Raised on the thread that is in run and read by the test's thread, hence atomic.
    std::atomic<int> threads{0};
};

// Runs a server on its own thread for the time of a test.
class RunningServer {
public:
    RunningServer(Logger* logger, const char* name, const harvox::platform::PipeAccess* access = nullptr)
        : server(logger, access), mThread([this, name] { result = server.run(name); })
    {
        harvox::testing::waitUntil([] { return !harvox::platform::listPipes("Orvak3").empty(); });
    }
    ~RunningServer() { finish(); }
    // May be called again: a test calls it for the result and the destructor repeats it, when the
    // thread is no longer joinable. The result is read after the join, so run has returned by
    // then.
    int finish()
    {
        server.stop();
        if (mThread.joinable()) {
            mThread.join();
        }
        return result;
    }

    EchoServer server;
    // Neither 6 nor 2, so a run that has not returned cannot pass for one that has.
    std::atomic<int> result{-1};

private:
    // Declared last: members are built in order, and the thread uses server and result as soon as
    // it starts.
    std::thread mThread;
};

// Gives -1 for a child ended by a signal, which no exit code can equal.
int waitForChild(pid_t child)
{
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child process: opens the pipe, sends text and expects it back.
int echoOnce(const char* name, long serverUser)
{
    // The return value doubles as an exit code: 0 for a right echo, 5 when access is refused, 1
    // for another failure to open, 2 for a failed transfer and 3 for wrong bytes.
    unsigned long error = 0;
    const int pipe = harvox::platform::openPipe(name, serverUser, &error);
    if (pipe < 0) {
        return error == 5 ? 5 : 1;
    }
    RecordingLogger logger;
    WindowsHandleConnection connection(&logger, pipe, true);
    char buffer[4] = {};
    size_t done = 0;
    if (connection.sendAllOctets("ping", 4, done, 5000) != 0 || connection.recvAllOctets(buffer, 4, done, 5000) != 0) {
        return 2;
    }
    return std::string(buffer, 4) == "ping" ? 0 : 3;
}

class NamedPipeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clients that run as user 65534 must be able to pass through this folder to reach the
        // socket.
        ASSERT_EQ(chmod(mFolder.c_str(), 0755), 0);
        setenv("HARVOX_PIPE_DIR", (mFolder + "/pipe").c_str(), 1);
    }

    harvox::testing::TemporaryFolder mTemporary{"named_pipe_test"};
    // Initialised from mTemporary, which therefore has to be declared before it.
    const std::string mFolder = mTemporary.path();
    RecordingLogger mLogger;
};

TEST_F(NamedPipeServerTest, AnswersAClientOfAnotherProcess)
{
    RunningServer running(&mLogger, kPipeName);
    EXPECT_THAT(harvox::platform::listPipes("orvak3\\SESSION\\"), ElementsAre("orvak3\\session\\7"));
    EXPECT_TRUE(harvox::platform::listPipes("Other").empty());
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the destructors of the parent's objects: the server's thread does not exist
        // in the child, so joining it there could not work.
        _exit(echoOnce("\\\\.\\PIPE\\orvak3\\session\\7", -1));
    }
    EXPECT_EQ(waitForChild(child), 0);
    EXPECT_EQ(running.finish(), 6);
    EXPECT_EQ(running.server.threads.load(), 1);
    EXPECT_TRUE(harvox::platform::listPipes("Orvak3").empty());
    // A client that closes before the thread reads again may leave the
    // broken pipe of that read in the log; nothing else is logged.
    for (const std::string& text : mLogger.texts()) {
        EXPECT_EQ(text, "WindowsHandleConnection::recvSomeOctets: ReadFile(): error 109");
    }
}

TEST_F(NamedPipeServerTest, ClientsOneAfterTheOtherGetThreadsOfTheirOwn)
{
    RunningServer running(&mLogger, kPipeName);
    EXPECT_EQ(echoOnce(kPipeName, -1), 0);
    EXPECT_EQ(echoOnce(kPipeName, -1), 0);
    unsigned long error = 0;
    // These two stay open without sending, so their threads wait in serve; with the two finished
    // clients that makes four threads.
    const int first = harvox::platform::openPipe(kPipeName, -1, &error);
    const int second = harvox::platform::openPipe(kPipeName, -1, &error);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    // A connect completes in the socket's queue, before the server has taken
    // the client on: wait for the threads before stopping.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return running.server.threads.load() >= 4; }));
    EXPECT_EQ(running.finish(), 6);  // stops the two threads still serving
    EXPECT_EQ(running.server.threads.load(), 4);
    close(first);
    close(second);
}

TEST_F(NamedPipeServerTest, SecondServerOnTheSameNameFails)
{
    RunningServer running(&mLogger, kPipeName);
    RecordingLogger otherLogger;
    {
        EchoServer second(&otherLogger, nullptr);
        // Differs from kPipeName only in case, so it names the pipe already being served.
        EXPECT_EQ(second.run("\\\\.\\pipe\\ORVAK3\\Session\\7"), 2);
    }
    EXPECT_THAT(otherLogger.texts(), ElementsAre("CreateNamedPipe() failed, error 5"));
    // The same clash from another process, which shares no memory with the first server.
    const pid_t child = fork();
    if (child == 0) {
        RecordingLogger logger;
        EchoServer other(&logger, nullptr);
        const int result = other.run(kPipeName);
        _exit(result == 2 && logger.texts() == std::vector<std::string>{"CreateNamedPipe() failed, error 5"} ? 0 : 1);
    }
    EXPECT_EQ(waitForChild(child), 0);
    EXPECT_EQ(echoOnce(kPipeName, -1), 0);  // the first server still serves
}

TEST_F(NamedPipeServerTest, ClientOfAnotherUserIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    RunningServer running(&mLogger, kPipeName);
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(9);
        }
        _exit(echoOnce(kPipeName, -1));
    }
    EXPECT_EQ(waitForChild(child), 5);
    EXPECT_EQ(echoOnce(kPipeName, -1), 0);
    EXPECT_EQ(running.server.threads.load(), 1);  // the refused client got none
}

TEST_F(NamedPipeServerTest, AccessListLetsItsUserIn)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // Declared before the server, which does not own it, and so destroyed after it.
    const harvox::platform::PipeAccess access = {65534};
    RunningServer running(&mLogger, kPipeName, &access);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(9);
        }
        // The client is no longer root, so it names user 0 as the one it expects the server to run
        // as.
        _exit(echoOnce(kPipeName, 0));
    }
    EXPECT_EQ(waitForChild(child), 0);
}

TEST_F(NamedPipeServerTest, ClientTalksOnlyToAServerItTrusts)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // The pipe folder as a deployment makes it: open to all users, sticky.
    ASSERT_EQ(mkdir((mFolder + "/pipe").c_str(), 0755), 0);
    // The umask can take bits from the mode given to mkdir, but not from chmod's.
    ASSERT_EQ(chmod((mFolder + "/pipe").c_str(), 01777), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(9);
        }
        close(ready[0]);
        RecordingLogger logger;
        EchoServer server(&logger, nullptr);
        // run keeps its calling thread busy, so another one watches for the pipe and then closes
        // the write end to tell the parent.
        std::thread signaller([&] {
            harvox::testing::waitUntil([] { return !harvox::platform::listPipes("Orvak3").empty(); });
            close(ready[1]);
        });
        server.run(kPipeName);  // ends with the process
        _exit(0);
    }
    // While the parent held its own write end, the read below would never see the end of the
    // stream.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    EXPECT_EQ(echoOnce(kPipeName, -1), 5);     // a server of user 65534 is not ours
    EXPECT_EQ(echoOnce(kPipeName, 65534), 0);  // unless we expect that user
    // The server in the child has no one to call its stop, so a signal ends it; the wait then
    // reaps the child.
    kill(child, SIGKILL);
    waitForChild(child);
}

TEST_F(NamedPipeServerTest, StaleSocketIsReplaced)
{
    ASSERT_EQ(mkdir((mFolder + "/pipe").c_str(), 0755), 0);
    // The file name is the pipe's name in lower case, with each backslash written as %5c.
    const std::string path = mFolder + "/pipe/orvak3%5csession%5c7";
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);  // the file stays, nobody listens

    unsigned long error = 0;
    // A socket file that nobody listens on counts as no pipe at all: the same error 2 as for a
    // missing name, and no entry in the list.
    EXPECT_EQ(harvox::platform::openPipe(kPipeName, -1, &error), -1);
    EXPECT_EQ(error, 2u);
    EXPECT_TRUE(harvox::platform::listPipes("").empty());
    RunningServer running(&mLogger, kPipeName);
    EXPECT_EQ(echoOnce(kPipeName, -1), 0);
}

TEST_F(NamedPipeServerTest, NamesThatAreNoLocalPipes)
{
    unsigned long error = 0;
    // In turn: no prefix, another machine, nothing after the prefix, and a mailslot. All give 123,
    // while a well-formed name that nobody serves gives 2.
    for (const char* name : {"Orvak3", "\\\\server\\pipe\\x", "\\\\.\\pipe\\", "\\\\.\\mailslot\\x"}) {
        EXPECT_EQ(harvox::platform::openPipe(name, -1, &error), -1) << name;
        EXPECT_EQ(error, 123u) << name;
    }
    EXPECT_EQ(harvox::platform::openPipe("\\\\.\\pipe\\missing", -1, &error), -1);
    EXPECT_EQ(error, 2u);
    EchoServer server(&mLogger, nullptr);
    EXPECT_EQ(server.run("\\\\server\\pipe\\x"), 2);
    EXPECT_THAT(mLogger.texts(), ElementsAre("CreateNamedPipe() failed, error 123"));
}

TEST_F(NamedPipeServerTest, StopBeforeRun)
{
    EchoServer server(&mLogger, nullptr);
    server.stop();
    // The earlier stop is remembered. Run is called on the test's own thread, so if it began to
    // serve, the test would hang here.
    EXPECT_EQ(server.run(kPipeName), 6);
    EXPECT_TRUE(harvox::platform::listPipes("").empty());
}

}  // namespace
