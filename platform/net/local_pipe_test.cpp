// A pipe name that another user took first.
#include "platform/net/local_pipe.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/error_numbers.h"
#include "platform/testing/temporary_folder.h"

namespace {

using namespace harvox::platform;

const char kName[] = "\\\\.\\pipe\\Orvak3\\Session\\1";

// A child process running as uid that makes the pipe's first instance; it
// exits with the result unless it keeps serving (listens until killed).
pid_t serveAs(uid_t uid, bool keep, int ready)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(99);
    PipeInstance* instance = nullptr;
    const unsigned long error = createPipeInstance(kName, true, {-1}, &instance);
    if (!keep)
        _exit(static_cast<int>(error));
    const char byte = static_cast<char>(error);
    if (write(ready, &byte, 1) != 1)
        _exit(98);
    pause();
    _exit(0);
}

int exitCodeOf(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LocalPipe, SquattedNameIsTakenBackByRootAndReportedByOthers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "other users need root";
    harvox::testing::TemporaryFolder folder("local_pipe_test");
    const std::string pipes = folder / "pipe";
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(pipes.c_str(), 0755), 0);
    ASSERT_EQ(chmod(pipes.c_str(), 01777), 0);
    setenv("HARVOX_PIPE_DIR", pipes.c_str(), 1);
    const std::string socket = pipes + "/orvak3%5csession%5c1";

    // uid 65534 listens on the name of root's session first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t squatter = serveAs(65534, true, ready[1]);
    char made = 1;
    ASSERT_EQ(read(ready[0], &made, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(made, 0);
    struct stat status;
    ASSERT_EQ(lstat(socket.c_str(), &status), 0);
    ASSERT_EQ(status.st_uid, 65534u);
    // Served, but not by root or this process's user.
    EXPECT_FALSE(isPipeServed(kName, -1));
    EXPECT_TRUE(isPipeServed(kName, 65534));

    // A server of another user cannot take it and says so.
    EXPECT_EQ(exitCodeOf(serveAs(1001, false, -1)), static_cast<int>(HX_ERROR_ACCESS_DENIED));
    // Root removes it and serves; the folder stays sticky.
    PipeInstance* instance = nullptr;
    EXPECT_EQ(createPipeInstance(kName, true, {-1}, &instance), HX_ERROR_SUCCESS);
    ASSERT_EQ(lstat(socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(pipes.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 01777u);
    unsigned long error = 0;
    const int client = openPipe(kName, 0, &error);
    EXPECT_GE(client, 0) << error;
    if (client >= 0)
        close(client);
    EXPECT_TRUE(isPipeServed(kName, -1));
    closePipeInstance(instance);
    EXPECT_FALSE(isPipeServed(kName, -1));
    kill(squatter, SIGKILL);
    exitCodeOf(squatter);
    unsetenv("HARVOX_PIPE_DIR");
}

}  // namespace
