/*
 * Tests the guard by direct calls, through the socket functions that consult it, with the variable
 * unset, and from a child in a new network namespace. The tests that expect refusals skip
 * themselves inside a private namespace, because the guard would allow everything there. They set
 * the variable through a scoped object, so the outcome does not depend on how the test program was
 * started. The outside targets are documentation or private addresses and a name under .invalid,
 * so no real service is addressed.
 */
#include "platform/net/network_guard.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/net/socket.h"

namespace harvox::platform {
namespace {

// Sets HARVOX_TEST_NETWORK for one test and puts the old value back.
class GuardSetting {
public:
    // A null value removes the variable for the test, which differs from setting it to an empty
    // string.
    explicit GuardSetting(const char* value)
    {
        const char* old = getenv("HARVOX_TEST_NETWORK");
        mHad = old != nullptr;
        // The text is copied before setenv or unsetenv runs, since either may invalidate the
        // pointer getenv returned.
        mOld = mHad ? old : "";
        if (value != nullptr) {
            setenv("HARVOX_TEST_NETWORK", value, 1);
        } else {
            unsetenv("HARVOX_TEST_NETWORK");
        }
    }
    ~GuardSetting()
    {
        if (mHad) {
            setenv("HARVOX_TEST_NETWORK", mOld.c_str(), 1);
        } else {
            unsetenv("HARVOX_TEST_NETWORK");
        }
    }

private:
    // Tells a variable that was unset from one that was set but empty; mOld is "" in both cases.
    bool mHad;
    std::string mOld;
};

// The test runs in a namespace that its parent does not share (a test run
// inside `unshare -n`): the guard lets everything pass there.
bool inPrivateNamespace()
{
    // Zero-filled, and read with one byte to spare, so that the link texts end in a zero although
    // readlink adds none.
    char own[64] = {};
    char parent[64] = {};
    const std::string parentLink = "/proc/" + std::to_string(getppid()) + "/ns/net";
    // If either link can't be read the answer is false, and the tests run instead of being
    // skipped.
    return readlink("/proc/self/ns/net", own, sizeof own - 1) > 0 &&
           readlink(parentLink.c_str(), parent, sizeof parent - 1) > 0 && std::string(own) != parent;
}

sockaddr_in ipv4(const char* text, unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

TEST(NetworkGuard, LoopbackAndLiteralsPassEverythingElseIsRefused)
{
    if (inPrivateNamespace()) {
        GTEST_SKIP() << "runs in a private network namespace already";
    }
    // Declared after the skip check and destroyed at the end of the test, also when an ASSERT
    // returns early.
    GuardSetting on("1");
    struct Case {
        const char* address;
        bool allowed;
    } const cases[] = {{"127.0.0.1", true}, {"127.255.0.9", true}, {"192.0.2.1", false}, {"10.0.0.1", false}};
    for (const Case& c : cases) {
        const sockaddr_in address = ipv4(c.address, 9);
        // Cleared first, so that an EPERM seen below comes from this call and not from an earlier
        // case.
        errno = 0;
        EXPECT_EQ(c.allowed, networkDestinationAllowed(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                                       "connect"))
            << c.address;
        if (!c.allowed) {
            EXPECT_EQ(EPERM, errno);
        }
    }
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_addr = in6addr_loopback;
    EXPECT_TRUE(networkDestinationAllowed(reinterpret_cast<const sockaddr*>(&six), sizeof six, "send"));
    // The mapped form takes the byte 12 test in the guard, not the one for ::1 just before.
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &six.sin6_addr);
    EXPECT_TRUE(networkDestinationAllowed(reinterpret_cast<const sockaddr*>(&six), sizeof six, "send"));
    inet_pton(AF_INET6, "2001:db8::1", &six.sin6_addr);
    EXPECT_FALSE(networkDestinationAllowed(reinterpret_cast<const sockaddr*>(&six), sizeof six, "send"));

    // "10.1" passes as a short IPv4 literal and "fe80::1" as an IPv6 one, while "LocalHost" shows
    // that case is ignored.
    for (const char* name : {"localhost", "LocalHost", "10.1", "192.0.2.7", "fe80::1", ""}) {
        EXPECT_TRUE(networkLookupAllowed(name)) << name;
    }
    EXPECT_FALSE(networkLookupAllowed("example.invalid"));
    // Made of hexadecimal digits, but without a colon it is no IPv6 literal and counts as a name.
    EXPECT_FALSE(networkLookupAllowed("cafe"));
}

TEST(NetworkGuard, SocketCallsGoThroughTheGuard)
{
    if (inPrivateNamespace()) {
        GTEST_SKIP() << "runs in a private network namespace already";
    }
    GuardSetting on("1");
    errno = 0;
    EXPECT_EQ(kInvalidSocket, connectIPv4("192.0.2.1", 9));
    // connectIPv4 closes its socket after the refusal, so this also shows that the error number
    // outlives the close.
    EXPECT_EQ(EPERM, errno);

    addrinfo* found = nullptr;
    errno = 0;
    // EAI_SYSTEM sends the caller to errno, where the guard left EPERM.
    EXPECT_EQ(EAI_SYSTEM, lookupHost("example.invalid", "80", nullptr, &found));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(nullptr, found);

    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    const sockaddr_in outside = ipv4("192.0.2.1", 9);
    // An unconnected UDP socket names its target at the send, so no earlier connect could have
    // been checked.
    EXPECT_EQ(-1, sendTo(udp, "x", 1, &outside, sizeof outside));
    EXPECT_EQ(EPERM, errno);
    const sockaddr_in local = ipv4("127.0.0.1", 9);
    // UDP reports the byte as sent whether or not something listens on port 9.
    EXPECT_EQ(1, sendTo(udp, "x", 1, &local, sizeof local));
    close(udp);
}

TEST(NetworkGuard, OffWithoutTheSetting)
{
    GuardSetting off(nullptr);
    const sockaddr_in address = ipv4("192.0.2.1", 9);
    EXPECT_TRUE(networkDestinationAllowed(reinterpret_cast<const sockaddr*>(&address), sizeof address, "connect"));
    EXPECT_TRUE(networkLookupAllowed("example.invalid"));
}

TEST(NetworkGuard, APrivateNamespaceMayGoAnywhere)
{
    if (geteuid() != 0 || inPrivateNamespace()) {
        GTEST_SKIP() << "needs root in the host's namespace";
    }
    GuardSetting on("1");
    // unshare moves the calling process for good, so a child does it and the later tests keep
    // their namespace.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            // _exit skips the parent's exit handlers and buffered output copied by fork. The codes
            // are 0 for allowed, 1 for refused and 2 for no permission to unshare.
            _exit(2);
        }
        const sockaddr_in address = ipv4("192.0.2.1", 9);
        // The child's parent is the test process, which stayed behind, so the first step of the
        // guard's walk already finds a different namespace.
        const bool allowed =
            networkDestinationAllowed(reinterpret_cast<const sockaddr*>(&address), sizeof address, "connect") &&
            networkLookupAllowed("example.invalid");
        _exit(allowed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "unshare(CLONE_NEWNET) is not permitted here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace harvox::platform
