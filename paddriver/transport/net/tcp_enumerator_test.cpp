/*
 * Runs the real search against TCP sockets on the loopback interface, from the settings text to
 * the addresses handed out. Listener supplies hosts that accept or, once its queue is full, hosts
 * that stay silent; search() wraps configuration, search and enumeration into one call. One test
 * checks order, separators and the log, the other uses elapsed time to show that probes run in
 * batches.
 */
#include "paddriver/transport/net/tcp_enumerator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "paddriver/support/pad_configuration.h"
#include "paddriver/transport/testing/loopback_socket.h"
#include "platform/testing/accept_queue.h"
#include "platform/testing/wait_until.h"
#include "utility/testing/log_capture.h"

namespace {

// A listening TCP socket on 127.0.0.1 (a free port) that never accepts:
// connections complete in its queue until the queue is full.
class Listener {
public:
    explicit Listener(int backlog = 16) : mSocket(harvox::testing::boundLoopbackSocket(SOCK_STREAM, &mPort))
    {
        listen(mSocket, backlog);
    }
    ~Listener()
    {
        for (int client : mClients)
            close(client);
        close(mSocket);
    }
    // A copy would close the same descriptors a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(mPort); }
    // Fills the accept queue with connections of the test's own; true once
    // it is full.
    bool fill()
    {
        // Four attempts overfill only a small backlog, such as the 0 used below; with the default
        // of 16 the wait at the end would not succeed. The sockets are non-blocking, so connect()
        // returns before the handshake is done and its result is not looked at.
        for (int i = 0; i < 4; ++i) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(mPort));
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            mClients.push_back(client);
        }
        return harvox::testing::waitUntil([this] { return harvox::testing::acceptQueueFull(mSocket); });
    }

private:
    // Members are initialised in declaration order: placed after mSocket, the 0 here would
    // overwrite the port just stored.
    int mPort = 0;  // before the socket, which fills it
    int mSocket = -1;
    std::vector<int> mClients;
};

std::vector<std::string> search(const std::string& settings)
{
    const std::string text = "[WTAVRINE]\n" + settings + "\n";
    PadConfiguration configuration(text.c_str(), "WTAVRINE", nullptr);
    TcpEnumerator enumerator(configuration);
    std::vector<std::string> found;
    EXPECT_EQ(0, enumerator.enumBegin());
    IpAdress address;
    while (enumerator.enumNext(address))
        found.push_back(address.getHost() + ":" + std::to_string(address.getPort()));
    enumerator.enumEnd();
    return found;
}

TEST(TcpEnumeratorTest, HostsThatAcceptComeBackInOrder)
{
    std::vector<std::unique_ptr<Listener>> listeners;
    // Eleven hosts are one more than a batch of ten, so the order has to hold across a flush. The
    // two longer separators check that a run of them yields no empty entry.
    const char* separators[] = {",", ";", " ", "\t", ", ", " ;;", ",", ";", " ", "\t", ","};
    std::string hosts;
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i) {
        listeners.push_back(std::make_unique<Listener>());
        hosts += listeners.back()->host() + separators[i];
        expected.push_back(listeners.back()->host());
    }
    // A host whose port nobody listens on, and an entry that does not parse.
    int closedPort = 0;
    {
        Listener gone;
        closedPort = std::stoi(gone.host().substr(10));
    }
    hosts += "127.0.0.1:" + std::to_string(closedPort) + ",300.1.2.3:1002";

    utility_test::LogCapture log;
    EXPECT_EQ(expected, search("TavrineTimeout = 2000\nPadHosts = " + hosts));
    int probesFound = 0;
    bool misformed = false;
    for (const std::string& line : log.messages()) {
        // Comparing with 0 accepts the text only at the start of the line; the port that follows
        // differs per listener.
        probesFound += line.find("3 TcpEnumerator::flushTcpConnects(): found a host at address 127.000.000.001:") == 0;
        misformed = misformed || line == "3 TcpEnumerator::TcpEnumerator(300.1.2.3:1002): misformed TCPIP Address\n";
    }
    EXPECT_EQ(11, probesFound);
    EXPECT_TRUE(misformed);
}

TEST(TcpEnumeratorTest, HostsThatDoNotAcceptCostOneTimeOutPerBatch)
{
    // With its queue full the listener neither accepts nor refuses, so each probe has to run out
    // its time-out.
    Listener full(0);
    ASSERT_TRUE(full.fill());
    std::string hosts;
    for (int i = 0; i < 11; ++i)
        hosts += full.host() + " ";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(search("TavrineTimeout = 300\nPadHosts = " + hosts).empty());
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Two batches of about 300 ms; eleven probes one after another would
    // take 3.3 s.
    EXPECT_LT(elapsed, 3000) << elapsed;
    // The lower bound shows that the eleventh probe waited for the first ten: a single batch would
    // end after about 300 ms.
    EXPECT_GE(elapsed, 550) << elapsed;
}

}  // namespace
