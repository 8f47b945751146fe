// What one user's requests may make the service hold ("memory-per-user"):
// a request that would pass his budget is refused at once while another
// user's is served, every charge goes back whatever the way out, and a
// waiting request whose client has gone is neither parsed nor run, while
// one whose client only ended its sending side is answered; the copies that
// decrypting a body makes count while they are made.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/test_client.h"
#include "platform/testing/other_user.h"
#include "platform/testing/wait_until.h"

namespace {

using harvox::testing::waitUntil;

// One MiB for each user: a request of kProbeSize bytes (its body and its
// parsed tree) fits, a kHeldSize body beside it does not.
const char kKeys[] = "memory-per-user=1";
constexpr size_t kProbeSize = 400000;
constexpr size_t kHeldSize = 700000;
const char kRefused[] = "HTTP/1.0 503 Service Unavailable";

// A "/capture/start" body of the size: one long string.
std::string startBody(size_t size)
{
    return "{\"x\":\"" + std::string(size - 8, 'x') + "\"}";
}

std::string head(const std::string& path, size_t length)
{
    return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Whether a probe of root's is served now.
bool probeServed(unsigned port)
{
    TestClient probe(port);
    return probe.post("/capture/start", startBody(kProbeSize)).statusLine == "HTTP/1.1 200 OK";
}

// A body of the size that root holds coming in: charged once the server
// reads beyond its head.
struct HeldBody {
    explicit HeldBody(unsigned port) : client(port)
    {
        client.send(head("/capture/start", kHeldSize));
        EXPECT_TRUE(waitUntil([this] { return client.readByServer(); }));
        client.send("{");
        EXPECT_TRUE(waitUntil([this] { return client.readByServer(); }));
    }
    TestClient client;
};

// The other user's request of a startBody of the size, sent whole: the
// answer's status line.
std::string othersStatus(unsigned port, size_t size)
{
    const std::string script =
        "pad=$(head -c $(($1 - 8)) /dev/zero | tr '\\0' x); body=\"{\\\"x\\\":\\\"$pad\\\"}\";"
        " exec 3<>/dev/tcp/127.0.0.1/$0 || exit 1;"
        " printf 'POST /capture/start HTTP/1.1\\r\\nContent-Length: %d\\r\\nConnection: close\\r\\n\\r\\n%s'"
        " ${#body} \"$body\" >&3;"
        " head -n 1 <&3";
    harvox::testing::ChildOptions options = harvox::testing::otherUserOptions();
    options.collectOutput = true;
    const std::string line =
        harvox::testing::ChildProgram(
            harvox::testing::asOtherUser({"/bin/bash", "-c", script, std::to_string(port), std::to_string(size)}),
            options)
            .finish()
            .out;
    return line.substr(0, line.find('\r'));
}

TEST(UserMemory, AUserPastHisBudgetIsRefusedAtOnceWhileAnothersRequestIsServed)
{
    TestServer server(kKeys);
    auto held = std::make_unique<HeldBody>(server.port());

    // Root's next request would pass his budget: refused on its head, before
    // a byte of its body is sent.
    TestClient refused(server.port());
    refused.send(head("/capture/start", kProbeSize));
    const HttpAnswer answer = refused.receive();
    EXPECT_EQ(kRefused, answer.statusLine);
    EXPECT_NE(std::string::npos, answer.body.find("memory"));
    EXPECT_NE(std::string::npos, server.logger().lines().find("requests of user 0 refused"));

    // The other user's request of the same size is served meanwhile (the
    // API answers it, whatever it says to a user who may not start a
    // session).
    const std::string others = othersStatus(server.port(), kProbeSize);
    EXPECT_EQ(0u, others.find("HTTP/1.1 ")) << others;

    // The body that ends half-way and the refusal give back what they held.
    held.reset();
    EXPECT_TRUE(waitUntil([&] { return probeServed(server.port()); }));
    // An answered request too: two in a row.
    EXPECT_TRUE(probeServed(server.port()));
    EXPECT_TRUE(probeServed(server.port()));
}

// Decrypting a body of an encrypted session makes copies of it, which count
// toward the user's budget while they are made: a body that the budget
// holds, but not with its copies, is refused; a smaller one is served.
TEST(UserMemory, TheCopiesThatDecryptingABodyMakesCountTowardTheBudget)
{
    TestServer server(kKeys);
    TestClient page(server.port());
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{\"encrypt\":\"dummy\"}").body);
    // Every body of a session with "dummy" encryption begins with its frame.
    const auto enumerate = [](size_t size) {
        return "QXQXQXQXQXQXQXQX{\"action\":\"enumerate\",\"x\":\"" + std::string(size, 'x') + "\"}";
    };
    EXPECT_EQ(kRefused, TestClient(server.port()).post("/capture", enumerate(kProbeSize)).statusLine);
    EXPECT_EQ("HTTP/1.1 200 OK", TestClient(server.port()).post("/capture", enumerate(kProbeSize / 4)).statusLine);
}

// A page's capture holds the session; starts a capture whose head has come:
// what is sent on another connection now waits for the session.
void holdTheSession(StreamClient& page)
{
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
    ASSERT_EQ(0u, page.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    ASSERT_TRUE(page.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
    // Its head goes out with its first sample: it holds the session.
    ASSERT_TRUE(page.receiveUntil([](const std::string& received) { return !received.empty(); }, 30000));
}

const char kSelectedStill[] = "{\"error\":{\"code\":4,\"message\":\"device already selected\"}}";

// Another connection of root's sends two "deselect" requests, pipelined
// (the first a large one), and resets the connection, as a client that
// exits with answers unread does, while they wait for the session. Neither
// is run (the device stays selected), and what they held goes back.
TEST(UserMemory, WaitingRequestsOfAClientThatResetAreDroppedAndGiveBackTheirCharge)
{
    TestServer server(kKeys);
    StreamClient page(server.port());
    holdTheSession(page);

    // The first is read whole and waits; the second stays unread behind it.
    const std::string large = "{\"action\":\"deselect\",\"x\":\"" + std::string(200000, 'x') + "\"}";
    const std::string small = "{\"action\":\"deselect\"}";
    TestClient gone(server.port());
    gone.send(head("/capture", large.size()) + large);
    ASSERT_TRUE(waitUntil([&] { return gone.readByServer(); }));
    gone.send(head("/capture", small.size()) + small);
    gone.reset();

    StreamClient canceller(server.port());
    EXPECT_EQ("{}", canceller.post("/capture", "{\"action\":\"cancel\"}"));
    EXPECT_EQ(kSelectedStill, canceller.post("/capture", "{\"action\":\"enumerate\"}"));
    EXPECT_TRUE(waitUntil([&] { return probeServed(server.port()); }));
}

// A client that ends its sending side after its request may still read:
// its request is answered, also one that waited for the session meanwhile.
TEST(UserMemory, AClientThatOnlyEndedItsSendingSideIsAnswered)
{
    // The default budget: the page reads none of its capture's stream, which
    // would soon fill a budget as small as kKeys'.
    TestServer server;
    // Each connection has been the page's already: its owner is known.
    TestClient quick(server.port());
    ASSERT_EQ("{}", quick.post("/capture/stop", "{}").body);
    quick.send(head("/capture/stop", 2) + "{}");
    quick.closeSending();
    EXPECT_EQ("{}", quick.receive().body);

    TestClient waiting(server.port());
    ASSERT_EQ("{}", waiting.post("/capture/stop", "{}").body);
    StreamClient page(server.port());
    holdTheSession(page);
    const std::string deselect = "{\"action\":\"deselect\"}";
    waiting.send(head("/capture", deselect.size()) + deselect);
    waiting.closeSending();
    // Mostly read before the cancel, so that it waits for the session; read
    // after it, it must be answered all the same.
    waitUntil([&] { return waiting.readByServer(); }, std::chrono::seconds(5));
    StreamClient canceller(server.port());
    EXPECT_EQ("{}", canceller.post("/capture", "{\"action\":\"cancel\"}"));
    EXPECT_EQ("{}", waiting.receive().body);
}

}  // namespace
