#include "platform/sessions/process_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/wait_until.h"

namespace {

using namespace harvox::platform;

// A connected pair of loopback sockets; ports in host order.
struct LoopbackPair {
    int listener = -1, client = -1, server = -1;
    unsigned listenPort = 0, clientPort = 0;

    LoopbackPair()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        listenPort = ntohs(address.sin_port);
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        server = accept(listener, nullptr, nullptr);
        length = sizeof address;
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
    EXPECT_FALSE(findLoopbackConnectionOwner(pair.clientPort, pair.clientPort, &pid, &error));
    EXPECT_EQ("connection not found", error);
}

TEST(ProcessSession, SessionIsRealUserIdPlusOne)
{
    uint32_t session = 0;
    std::string error;
    ASSERT_TRUE(getProcessSession(currentProcessId(), &session, &error)) << error;
    EXPECT_EQ(getuid() + 1, session);
}

TEST(ProcessSession, ConnectionUserIsTheSocketsMaker)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    uint32_t user = 12345;
    std::string error;
    ASSERT_TRUE(findLoopbackConnectionUser(pair.clientPort, pair.listenPort, &user, &error)) << error;
    EXPECT_EQ(geteuid(), user);
    EXPECT_FALSE(findLoopbackConnectionUser(pair.clientPort, pair.clientPort, &user, &error));
    EXPECT_EQ("connection not found", error);
}

// The session of /bin/sleep started with HARVOX_SESSION_ID=7, through the
// given program prefix (empty, or setpriv to another user).
uint32_t sessionOfChild(const std::vector<const char*>& prefix, uint32_t wanted)
{
    std::vector<char*> argv;
    for (const char* word : prefix)
        argv.push_back(const_cast<char*>(word));
    for (const char* word : {"/bin/sleep", "30"})
        argv.push_back(const_cast<char*>(word));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        char* const envp[] = {const_cast<char*>("HARVOX_SESSION_ID=7"), nullptr};
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    uint32_t session = 0;
    std::string error;
    // The environment and the user show once the child has executed the
    // program.
    harvox::testing::waitUntil([&] { return getProcessSession(child, &session, &error) && session == wanted; });
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return session;
}

TEST(ProcessSession, EnvironmentOverridesTheSessionOfTheOwnUserOnly)
{
    EXPECT_EQ(7u, sessionOfChild({}, 7));
    if (getuid() != 0)
        GTEST_SKIP() << "another user needs root";
    // Another user's process cannot choose a session by its environment.
    EXPECT_EQ(65535u, sessionOfChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                                     65535));
}

TEST(ProcessSession, MissingProcessFails)
{
    uint32_t session = 0;
    std::string error;
    EXPECT_FALSE(getProcessSession(-5, &session, &error));
    EXPECT_NE(std::string::npos, error.find("ProcessIdToSessionId() failed, error")) << error;
}

}  // namespace
