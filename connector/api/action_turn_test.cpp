// Requests whose actions wait for the session lock with no thread: each is
// queued in the lock at its entrance (a start or stop ahead, the others at
// the ordinary one), its serveRequest returns at once with the connection
// suspended, and the call after the lock has passed to it runs the action
// and writes its answer. A connection that ends while its request waits
// leaves the queue; one whose client has gone when its turn comes is not
// run, and the lock passes on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connector/api/capture_server_impl.h"
#include "connector/devices/mock_devices.h"
#include "connector/testing/dh_client.h"
#include "connector/testing/test_client.h"
#include "foundation/net/scripted_connection.h"
#include "foundation/net/tcp_connection.h"
#include "platform/testing/loopback_pair.h"

namespace {

using de::quorvel::nubex::RequestHandler;
using de::quorvel::nubex::RequestReport;

const char kStarted[] = "{\"start\":{\"version\":[1,0]}}";

// One connection with one request, which may wait for its turns; the names
// of those whose turn came, in order.
class WaitingRequest : public RequestReport {
public:
    WaitingRequest(CaptureServer::Impl& server, const std::string& name, const std::string& path,
                   const std::string& body, std::vector<std::string>* turns)
        : mName(name), mTurns(turns)
    {
        mPipe.addIncoming(requestText(path, body));
        mHandler = server.openConnection(mPipe, nullptr);
    }
    // Over a connection of the caller's, which has the request to read.
    WaitingRequest(CaptureServer::Impl& server, const std::string& name, de::quorvel::nubex::Connection& connection,
                   std::vector<std::string>* turns)
        : mName(name), mTurns(turns), mHandler(server.openConnection(connection, nullptr))
    {
    }

    static std::string requestText(const std::string& path, const std::string& body)
    {
        return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    void requestBegins() override {}
    bool requestComplete() override { return true; }
    void answerSent() override {}
    std::function<bool()> resumer() override
    {
        return [this] {
            mTurns->push_back(mName);
            return true;
        };
    }
    void suspend() override { mSuspended = true; }

    // Serves the request (again): true when it waits for its turn now.
    bool serveAndWait() { return serve() && mSuspended; }
    // Serves the request (again): whether the connection goes on.
    bool serve()
    {
        mSuspended = false;
        return mHandler->serveRequest(*this);
    }
    // The body of the answer written, if any.
    std::string answer() const
    {
        const size_t headEnd = mPipe.sent.find("\r\n\r\n");
        return headEnd == std::string::npos ? std::string() : mPipe.sent.substr(headEnd + 4);
    }

private:
    const std::string mName;
    std::vector<std::string>* mTurns;
    de::quorvel::nubex::testing::ScriptedConnection mPipe;
    std::unique_ptr<RequestHandler> mHandler;
    bool mSuspended = false;
};

// A server whose session a first start began, the lock free then.
class ActionTurnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WaitingRequest first(server, "first", "/capture/start", "{}", &turns);
        ASSERT_FALSE(first.serveAndWait());  // the lock was free
        ASSERT_EQ(kStarted, first.answer());
        turns.clear();
    }

    TestLogger logger;
    MockDevices devices{std::string()};
    CaptureServer::Impl server{&logger, &devices, false};
    std::vector<std::string> turns;
};

TEST_F(ActionTurnTest, StartsAndStopsWaitAheadOfTheOrdinaryRequestsAndEachRunsWhenItsTurnComes)
{

    server.sessionLock.lock();
    const std::string enumerate = "{\"action\":\"enumerate\"}";
    WaitingRequest listing(server, "listing", "/capture", enumerate, &turns);
    WaitingRequest start(server, "start", "/capture/start", "{}", &turns);
    WaitingRequest listingAgain(server, "listing again", "/capture", enumerate, &turns);
    WaitingRequest stop(server, "stop", "/capture/stop", "{}", &turns);
    auto gone = std::make_unique<WaitingRequest>(server, "gone", "/capture", enumerate, &turns);
    for (WaitingRequest* request : {&listing, &start, &listingAgain, &stop, gone.get()})
        ASSERT_TRUE(request->serveAndWait());
    EXPECT_EQ(2u, server.sessionLock.queued().ahead);
    EXPECT_EQ(3u, server.sessionLock.queued().ordinary);
    gone.reset();
    EXPECT_EQ(2u, server.sessionLock.queued().ordinary);
    EXPECT_TRUE(turns.empty());

    // Each one's turn comes as the one before leaves the lock.
    server.sessionLock.unlock();
    for (WaitingRequest* request : {&start, &stop, &listing, &listingAgain}) {
        ASSERT_FALSE(request->serveAndWait());
    }
    EXPECT_EQ((std::vector<std::string>{"start", "stop", "listing", "listing again"}), turns);
    EXPECT_EQ(kStarted, start.answer());
    EXPECT_EQ("{}", stop.answer());
    // The session they were admitted in ended while they waited.
    const std::string ended = "{\"error\":{\"code\":2,\"message\":\"session not active\"}}";
    EXPECT_EQ(ended, listing.answer());
    EXPECT_EQ(ended, listingAgain.answer());
    EXPECT_EQ(0u, server.sessionLock.queued().ahead + server.sessionLock.queued().ordinary);
}

// A start waits while the lock is held, and its client closes the
// connection: when its turn comes it is not run (the session stays as it
// was), and the lock passes on to the stop queued behind it.
TEST_F(ActionTurnTest, ARequestWhoseClientHasGoneIsNotRunWhenItsTurnComes)
{
    const uint64_t session = server.getSessionState().number;
    ASSERT_TRUE(server.getSessionState().active);

    harvox::testing::LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    const std::string request = WaitingRequest::requestText("/capture/start", "{}");
    ASSERT_EQ(static_cast<ssize_t>(request.size()), write(pair.client, request.data(), request.size()));
    de::quorvel::nubex::TCPConnection connection;
    ASSERT_EQ(0, connection.setSocket(pair.server));
    pair.server = -1;  // the connection's now

    server.sessionLock.lock();
    WaitingRequest gone(server, "gone", connection, &turns);
    WaitingRequest stop(server, "stop", "/capture/stop", "{}", &turns);
    ASSERT_TRUE(gone.serveAndWait());
    ASSERT_TRUE(stop.serveAndWait());
    // Reset, as a client that exits does.
    const linger reset{1, 0};
    ASSERT_EQ(0, setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
    close(pair.client);
    pair.client = -1;
    server.sessionLock.unlock();

    ASSERT_EQ(std::vector<std::string>{"gone"}, turns);
    EXPECT_FALSE(gone.serve());
    EXPECT_EQ(session, server.getSessionState().number);
    EXPECT_EQ((std::vector<std::string>{"gone", "stop"}), turns);
    EXPECT_TRUE(stop.serve());
    EXPECT_EQ("{}", stop.answer());
    EXPECT_FALSE(server.getSessionState().active);
}

// A start with a key agreement while its user's turns are all taken waits
// for one with no thread: its connection is suspended until a turn ends.
// Then it agrees, and waits again, for the lock that another holds, before
// it answers.
TEST_F(ActionTurnTest, AStartWaitsForAKeyAgreementTurnAndThenForTheLockWithNoThread)
{
    const DhClient page("ffdhe2048");
    WaitingRequest start(server, "start", "/capture/start", page.startBody("Base16"), &turns);
    // The user of a request without routing nor a peer is not known.
    static_assert(kAgreementsPerUser == 2, "two turns taken here");
    {
        const AgreementTurns::Turn first = server.agreementTurns.take(std::nullopt);
        const AgreementTurns::Turn second = server.agreementTurns.take(std::nullopt);
        ASSERT_TRUE(first && second);
        ASSERT_TRUE(start.serveAndWait());
        EXPECT_TRUE(turns.empty());
        server.sessionLock.lock();
    }
    ASSERT_EQ(std::vector<std::string>{"start"}, turns);
    ASSERT_TRUE(start.serveAndWait());
    EXPECT_EQ(1u, server.sessionLock.queued().ahead);
    server.sessionLock.unlock();

    EXPECT_EQ((std::vector<std::string>{"start", "start"}), turns);
    EXPECT_FALSE(start.serveAndWait());
    EXPECT_EQ(0u, start.answer().find("{\"start\":{\"version\":[1,0],\"B\":\"")) << start.answer();
    EXPECT_TRUE(server.getSessionState().encrypted);
}

}  // namespace
