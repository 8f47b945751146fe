/*
 * Checks two lookups against live processes and sockets: which process owns the client end of a
 * loopback connection, and which session a process belongs to. The connection tests build a real
 * TCP pair inside this process, so the expected owner is the test itself. The session tests use
 * the test's own process, a child started with a chosen environment, and a process id that cannot
 * exist.
 */
#include "platform/process_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace harvox::platform;

// A connected pair of loopback sockets; ports in host order.
struct LoopbackPair {
    int listener = -1, client = -1, server = -1;
    unsigned listenPort = 0, clientPort = 0;

    // A failed step returns early and leaves server at -1, which is what the tests assert on
    // before they use the ports.
    LoopbackPair()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // No port is set, so the kernel picks a free one at bind and getsockname reads it back.
        listener = socket(AF_INET, SOCK_STREAM, 0);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        listenPort = ntohs(address.sin_port);
        client = socket(AF_INET, SOCK_STREAM, 0);
        // The listen queue completes the connection, so connect returns before accept is called
        // and one thread is enough.
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        server = accept(listener, nullptr, nullptr);
        length = sizeof address;
        // The client's port is chosen during connect and can be read only afterwards.
        getsockname(client, reinterpret_cast<sockaddr*>(&address), &length);
        clientPort = ntohs(address.sin_port);
    }
    ~LoopbackPair()
    {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                close(fd);
    }
};

TEST(ProcessSession, FindsTheOwnerOfTheClientEnd)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    int pid = 0;
    std::string error;
    // Seen from the server: its own port is the remote end of the client's row.
    ASSERT_TRUE(findLoopbackConnectionOwner(pair.clientPort, pair.listenPort, &pid, &error)) << error;
    EXPECT_EQ(currentProcessId(), pid);
}

TEST(ProcessSession, UnknownConnectionIsNotFound)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    int pid = 0;
    std::string error;
    // The live connection joins clientPort to listenPort, so a pair with clientPort at both ends
    // matches nothing.
    EXPECT_FALSE(findLoopbackConnectionOwner(pair.clientPort, pair.clientPort, &pid, &error));
    EXPECT_EQ("connection not found", error);
}

TEST(ProcessSession, SessionIsRealUserIdPlusOne)
{
    uint32_t session = 0;
    std::string error;
    ASSERT_TRUE(getProcessSession(currentProcessId(), &session, &error)) << error;
    // A real user id of 1000 gives session 1001.
    EXPECT_EQ(getuid() + 1, session);
}

TEST(ProcessSession, EnvironmentOverridesTheSession)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        char* const envp[] = {const_cast<char*>("HARVOX_SESSION_ID=7"), nullptr};
        execve("/bin/sleep", argv, envp);
        // If execve fails, the child must not run on as a second copy of the test program.
        _exit(127);
    }
    uint32_t session = 0;
    std::string error;
    // The environment shows once the child has executed the program.
    for (int i = 0; i < 200 && session != 7; ++i) {
        usleep(10000);
        getProcessSession(child, &session, &error);
    }
    // The child is ended and reaped before the check, so a wrong session leaves no process behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(7u, session);
}

TEST(ProcessSession, MissingProcessFails)
{
    uint32_t session = 0;
    std::string error;
    EXPECT_FALSE(getProcessSession(-5, &session, &error));
    EXPECT_NE(std::string::npos, error.find("ProcessIdToSessionId() failed, error")) << error;
}

}  // namespace
