#include "platform/sessions/process_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/loopback_pair.h"
#include "platform/testing/wait_until.h"

namespace {

using namespace harvox::platform;
using harvox::testing::LoopbackPair;

TEST(SocketOwner, TheHolderOfASocketOfThisProcessIsThisProcess)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    // Seen from the server: its own port is the remote end of the client's
    // socket.
    LoopbackSocket socket;
    std::string error;
    ASSERT_TRUE(findLoopbackSocket(localhostEnd(pair.clientPort), localhostEnd(pair.listenPort), &socket, &error))
        << error;
    int pid = 0;
    ASSERT_TRUE(findSocketHolder(socket, &pid, &error)) << error;
    EXPECT_EQ(currentProcessId(), pid);
    uint32_t session = 0;
    uint32_t own = 0;
    ASSERT_TRUE(findSocketSession(socket, &session, &error)) << error;
    ASSERT_TRUE(getProcessSession(currentProcessId(), &own, &error)) << error;
    EXPECT_EQ(own, session);

    // A socket of this user that none of its processes hold has no holder.
    socket.inode = 1;
    EXPECT_FALSE(findSocketHolder(socket, &pid, &error));
    EXPECT_EQ("connection not found", error);
}

TEST(ProcessSession, SessionIsRealUserIdPlusOne)
{
    uint32_t session = 0;
    std::string error;
    ASSERT_TRUE(getProcessSession(currentProcessId(), &session, &error)) << error;
    EXPECT_EQ(getuid() + 1, session);
}

// A loopback connection that a child program holds: bash connects to a
// listener of this process and becomes sleep, keeping the socket.
class HeldByChild {
public:
    HeldByChild(const std::vector<const char*>& prefix, const char* environment)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(mListener, 1) != 0 ||
            getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        listenPort = ntohs(address.sin_port);
        const std::string script =
            "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listenPort) + " && exec /bin/sleep 60";
        std::vector<char*> argv;
        for (const char* word : prefix)
            argv.push_back(const_cast<char*>(word));
        for (const char* word : {"/bin/bash", "-c", script.c_str()})
            argv.push_back(const_cast<char*>(word));
        argv.push_back(nullptr);
        child = fork();
        if (child == 0) {
            char* const envp[] = {const_cast<char*>(environment), nullptr};
            execve(argv[0], argv.data(), envp);
            _exit(127);
        }
        harvox::testing::waitUntil([&] {
            length = sizeof address;
            mServer = accept(mListener, reinterpret_cast<sockaddr*>(&address), &length);
            return mServer >= 0;
        });
        clientPort = ntohs(address.sin_port);
    }
    ~HeldByChild()
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        for (int fd : {mListener, mServer})
            if (fd >= 0)
                close(fd);
    }

    pid_t child = -1;
    unsigned listenPort = 0, clientPort = 0;

private:
    int mListener = -1, mServer = -1;
};

TEST(SocketOwner, SessionOfTheHolderOfAnotherProcessesSocket)
{
    const bool root = getuid() == 0;
    const struct {
        const char* name;
        std::vector<const char*> prefix;
        const char* environment;
        uint32_t user, session;
    } table[] = {
        // This user's process chooses its session by its environment.
        {"own user", {}, "HARVOX_SESSION_ID=7", geteuid(), 7},
        // The holder of the last socket found is gone: the next one is
        // looked for anew, and so is its session.
        {"own user, the last holder gone", {}, "HARVOX_SESSION_ID=9", geteuid(), 9},
        // Another user's does not: its socket is in its user's session.
        {"another user", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         "HARVOX_SESSION_ID=7", 65534, 65535},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        if (!row.prefix.empty() && !root)
            continue;  // another user needs root
        HeldByChild held(row.prefix, row.environment);
        ASSERT_NE(0u, held.clientPort);
        LoopbackSocket socket;
        std::string error;
        ASSERT_TRUE(findLoopbackSocket(localhostEnd(held.clientPort), localhostEnd(held.listenPort), &socket, &error))
            << error;
        EXPECT_EQ(row.user, socket.user);
        int pid = 0;
        uint32_t session = 0;
        // The holder is bash until it has become sleep, with the same
        // environment.
        EXPECT_TRUE(harvox::testing::waitUntil([&] {
            return findSocketSession(socket, &session, &error) && session == row.session &&
                   findSocketHolder(socket, &pid, &error) && pid == held.child;
        })) << error << " session " << session << " pid " << pid;
    }
}

// A page process (bash) with many loopback connections to a listener of
// this process, which on a line on its input closes its lowest one and
// connects once more: the new socket gets the lowest free descriptor, the
// one that held the closed socket.
class ManySockets {
public:
    static constexpr int kFirst = 10, kCount = 200;

    explicit ManySockets(const char* environment)
    {
        mListener = harvox::testing::loopbackListener(kCount + 1, &listenPort);
        if (mListener < 0)
            return;
        const std::string target = "/dev/tcp/127.0.0.1/" + std::to_string(listenPort);
        const std::string script = "for i in $(seq " + std::to_string(kFirst) + " " +
                                   std::to_string(kFirst + kCount - 1) + "); do eval \"exec $i<>" + target +
                                   "\"; done; read line; exec " + std::to_string(kFirst) + ">&-; exec " +
                                   std::to_string(kFirst) + "<>" + target + " && exec /bin/sleep 60";
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return;
        child = fork();
        if (child == 0) {
            dup2(input[0], 0);
            const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
            char* const envp[] = {const_cast<char*>(environment), nullptr};
            execve(argv[0], const_cast<char* const*>(argv), envp);
            _exit(127);
        }
        close(input[0]);
        mInput = input[1];
    }
    ~ManySockets()
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        for (int fd : mServers)
            close(fd);
        for (int fd : {mListener, mInput})
            if (fd >= 0)
                close(fd);
    }

    // Takes up the next connection: the port of its client end, or 0.
    unsigned accept()
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int server = accept4(mListener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (server < 0)
            return 0;
        mServers.push_back(server);
        return ntohs(address.sin_port);
    }
    // The child closes its lowest connection and connects again.
    bool reconnect() { return write(mInput, "\n", 1) == 1; }

    pid_t child = -1;
    unsigned listenPort = 0;

private:
    int mListener = -1, mInput = -1;
    std::vector<int> mServers;
};

TEST(SocketOwner, ASocketOnALowReusedDescriptorIsFoundAmongMany)
{
    const struct {
        const char* environment;
        uint32_t session;
    } table[] = {
        {"HARVOX_SESSION_ID=7", 7},
        {"HARVOX_OTHER=1", getuid() + 1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.environment);
        ManySockets page(row.environment);
        ASSERT_NE(0u, page.listenPort);
        unsigned port = 0;
        for (int i = 0; i < ManySockets::kCount; ++i)
            ASSERT_NE(0u, port = page.accept());
        // Its newest socket first: the page is the one looked at first.
        LoopbackSocket socket;
        std::string error;
        uint32_t session = 0;
        ASSERT_TRUE(findLoopbackSocket(localhostEnd(port), localhostEnd(page.listenPort), &socket, &error)) << error;
        ASSERT_TRUE(findSocketSession(socket, &session, &error)) << error;
        EXPECT_EQ(row.session, session);

        ASSERT_TRUE(page.reconnect());
        ASSERT_NE(0u, port = page.accept());
        ASSERT_TRUE(findLoopbackSocket(localhostEnd(port), localhostEnd(page.listenPort), &socket, &error)) << error;
        ASSERT_TRUE(findSocketSession(socket, &session, &error)) << error;
        EXPECT_EQ(row.session, session);
        // The child holds it at its lowest descriptor (once bash has
        // connected it there).
        int pid = 0;
        EXPECT_TRUE(findSocketHolder(socket, &pid, &error)) << error;
        EXPECT_EQ(page.child, pid);
        const std::string link = "/proc/" + std::to_string(page.child) + "/fd/" + std::to_string(ManySockets::kFirst);
        EXPECT_TRUE(harvox::testing::waitUntil([&] {
            char target[64] = "";
            return readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                   std::string(target) == "socket:[" + std::to_string(socket.inode) + "]";
        }));
    }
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
