// The road of relayed requests in one process: the loopback front end, whose
// connection threads route, and a worker's capture server behind its pipe.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connector/http/api_http_server.h"
#include "connector/api/capture_server.h"
#include "connector/devices/mock_devices.h"
#include "connector/session/nonce_cache.h"
#include "connector/hosting/session_forwarder.h"
#include "connector/hosting/window_probe.h"
#include "platform/testing/temporary_folder.h"
#include "connector/testing/pipe_worker.h"
#include "platform/testing/wait_until.h"
#include "connector/testing/test_client.h"
#include "connector/testing/wait_for_worker.h"
#include "connector/hosting/worker_pipe.h"
#include "connector/hosting/worker_connection.h"
#include "connector/hosting/worker_pipe_server.h"
#include "foundation/http/http_client.h"
#include "foundation/net/named_pipe_thread_server.h"
#include "foundation/net/scripted_connection.h"
#include "platform/net/local_pipe.h"
#include "platform/sessions/process_session.h"

using namespace de::quorvel::nubex;

namespace {

class RoutingRoadTest : public ::testing::Test {
protected:
    RoutingRoadTest() { setenv("HARVOX_PIPE_DIR", mDir.path().c_str(), 1); }
    ~RoutingRoadTest() override { unsetenv("HARVOX_PIPE_DIR"); }

    harvox::testing::TemporaryFolder mDir{"connector-test"};
};

TEST_F(RoutingRoadTest, ForwardRelaysEveryRequestOverOneKeptPipe)
{
    PipeWorker worker(3);
    TestServer frontEnd("forward=3");
    TestClient page(frontEnd.port());
    const HttpAnswer started = page.post("/capture/start", "{}");
    EXPECT_EQ(started.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(started.body, R"({"start":{"version":[1,0]}})");
    const HttpAnswer listed = page.post("/capture", R"({"action":"enumerate"})");
    EXPECT_EQ(listed.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(listed.body.find("\"enumerate\""), std::string::npos) << listed.body;
    EXPECT_EQ(worker.clients, 1) << "both requests went over one pipe connection";

    // The worker's error answer (500) reaches the page, and then the page's
    // connection and the pipe are closed.
    const HttpAnswer refused = page.post("/capture", R"({"action":"nothing"})");
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 500 Server Error");
    EXPECT_EQ(refused.body, R"({"error":{"code":1,"message":"invalid action"}})");
    EXPECT_TRUE(page.closedByServer());

    TestClient next(frontEnd.port());
    EXPECT_EQ(next.post("/capture/stop", "{}").body, "{}");
    EXPECT_EQ(worker.clients, 2);
}

TEST_F(RoutingRoadTest, ChunkedBodyReachesTheWorkerWithItsLength)
{
    PipeWorker worker(3);
    TestServer frontEnd("forward=3");
    TestClient page(frontEnd.port());
    page.send("POST /capture/start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(page.receive().body, R"({"start":{"version":[1,0]}})");
    // The pipe and the page's connection both go on.
    EXPECT_EQ(page.post("/capture/stop", "{}").body, "{}");
    EXPECT_EQ(worker.clients, 1);
}

std::string postText(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Three requests written at once, and the starts of their answers' bodies
// in order. (A relayed answer other than 200 ends the page's connection.)
const std::string kPipelined = postText("/capture/start", "{}") + postText("/capture", R"({"action":"enumerate"})") +
                               postText("/capture/stop", "{}");
const char* const kPipelinedAnswers[] = {R"({"start":{"version":[1,0]}})", R"({"enumerate":[{"dev":0,)", "{}"};

TEST_F(RoutingRoadTest, PipelinedRequestsAreRelayedAndAnsweredInOrder)
{
    PipeWorker worker(3);
    TestServer frontEnd("forward=3");
    TestClient page(frontEnd.port());
    ASSERT_TRUE(page.send(kPipelined));
    for (const char* expected : kPipelinedAnswers) {
        const std::string body = page.receive().body;
        EXPECT_EQ(body.rfind(expected, 0), 0u) << body;
    }
    EXPECT_EQ(worker.clients, 1);
}

// Pipelined requests of a page that ended its sending side are each
// answered, in order. A request whose relay saw the page's end before the
// worker answered ends the sending side of its pipe, and the next one goes
// over a pipe of its own; one answered first keeps its pipe. Which of the
// two comes first is the machine's choice, so the pipes are between one and
// one per request.
TEST_F(RoutingRoadTest, PipelinedRequestsOfAPageThatEndsSendingAreRelayedAndAnsweredInOrder)
{
    PipeWorker worker(3);
    TestServer frontEnd("forward=3");
    frontEnd.holdAccepting(true);
    TestClient page(frontEnd.port());
    ASSERT_TRUE(page.send(kPipelined));
    page.closeSending();
    frontEnd.holdAccepting(false);
    for (const char* expected : kPipelinedAnswers) {
        const std::string body = page.receive().body;
        EXPECT_EQ(body.rfind(expected, 0), 0u) << body;
    }
    EXPECT_GE(worker.clients, 1);
    EXPECT_LE(worker.clients, 3);
}

TEST_F(RoutingRoadTest, TheWorkerAnswersPipelinedRequestsOnItsPipeInOrder)
{
    PipeWorker worker(3);
    TestLogger logger;
    std::unique_ptr<WindowsHandleConnection> pipe;
    std::string error;
    ASSERT_TRUE(connectWorkerPipe(&logger, 3, &pipe, &error)) << error;
    size_t sent = 0;
    ASSERT_EQ(pipe->sendAllOctets(kPipelined.data(), kPipelined.size(), sent, -1), kIoSuccess);
    HTTPClient client(*pipe);
    client.getInputConnection().setTrickleTimeout(
        static_cast<int32_t>(std::chrono::milliseconds(harvox::testing::kWaitBound).count()));
    for (const char* expected : kPipelinedAnswers) {
        ASSERT_EQ(client.readResponse(), 0);
        std::vector<unsigned char> body;
        ASSERT_EQ(client.readBody(&body, 1024, true), 0);
        EXPECT_EQ(std::string(body.begin(), body.end()).rfind(expected, 0), 0u);
    }
}

TEST_F(RoutingRoadTest, OptionsAreAnsweredByTheServiceItself)
{
    PipeWorker worker(3);
    TestServer frontEnd("forward=3");
    TestClient page(frontEnd.port());
    page.send("OPTIONS /capture HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    const HttpAnswer answer = page.receive();
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(answer.head.find("Access-Control-Allow-Headers: Content-Type, X-Window-Nonce"), std::string::npos);
    EXPECT_EQ(worker.clients, 0);
}

TEST_F(RoutingRoadTest, PluginRequestGoesToTheWorkerOfTheConnectionsOwner)
{
    // (A configuration that names no file: a program that this process
    // starts would interrupt the test client's blocking receive with its
    // SIGCHLD.)
    PipeWorker worker(ownSession(), "plugin=" + mDir.path() + "/missing.ini");
    TestServer frontEnd("");
    TestClient page(frontEnd.port());
    // The service has no plugin: the answer can only come from the worker.
    const HttpAnswer answer = page.post("/capture/plugin", R"({"action":"getCertificate"})");
    EXPECT_EQ(answer.body.rfind(R"({"error":{"code":100,"message":")", 0), 0u) << answer.body;
    EXPECT_EQ(answer.body.find("no plugin configured"), std::string::npos);
    EXPECT_EQ(worker.clients, 1);
    EXPECT_TRUE(page.closedByServer()) << "a relayed answer other than 200 ends the connection";
    // Other paths are the service's own.
    TestClient next(frontEnd.port());
    EXPECT_EQ(next.post("/capture", R"({"action":"enumerate"})").body,
              R"({"error":{"code":2,"message":"session not active"}})");
}

// What curl prints for a plugin request to the front end, run as uid 65534
// with a chosen session in its environment.
std::string postAsNobody(unsigned port, const std::string& nonce)
{
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups env HARVOX_SESSION_ID=" +
                                std::to_string(getuid() + 1) + " curl -s --max-time 20 -H 'X-Window-Nonce: " +
                                nonce + "' -d '{\"action\":\"getCertificate\"}' http://127.0.0.1:" +
                                std::to_string(port) + "/capture/plugin";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

TEST_F(RoutingRoadTest, AnotherUserCannotChooseTheSessionByEnvironmentOrNonce)
{
    if (getuid() != 0)
        GTEST_SKIP() << "another user needs root";
    // Only the page's own worker runs.
    PipeWorker worker(ownSession(), "plugin=" + mDir.path() + "/missing.ini");
    TestServer frontEnd("");
    const std::string nonce = "page-window-nonce-seen-by-others";
    // uid 65534 names the page's session in its environment, and so tries
    // to enter the page's nonce for its own session first.
    EXPECT_EQ(postAsNobody(frontEnd.port(), nonce),
              std::string(R"({"error":{"code":6,"message":"worker 65535 not reachable"}})") + "\r\n");
    EXPECT_EQ(worker.clients, 0);

    // The page's requests with that nonce still reach its own worker.
    TestClient page(frontEnd.port());
    const std::string body = R"({"action":"getCertificate"})";
    page.send("POST /capture/plugin HTTP/1.1\r\nX-Window-Nonce: " + nonce + "\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
    const HttpAnswer answer = page.receive();
    EXPECT_EQ(answer.body.rfind(R"({"error":{"code":100,"message":")", 0), 0u) << answer.body;
    EXPECT_EQ(worker.clients, 1);
}

// A program that sends its request and ends its sending side at once,
// before the server has made the connection: the answer it gets.
HttpAnswer halfClosedExchange(TestServer& server, const std::string& path, const std::string& body)
{
    server.holdAccepting(true);
    TestClient page(server.port());
    EXPECT_TRUE(page.send(postText(path, body)));
    page.closeSending();
    server.holdAccepting(false);
    return page.receive();
}

// A request and how its answer's body begins.
struct ExpectedAnswer {
    const char* path;
    const char* body;
    const char* answer;
};

// A session's start, a device listing and the session's stop.
const ExpectedAnswer kSessionRoad[] = {
    {"/capture/start", "{}", R"({"start":{"version":[1,0]}})"},
    {"/capture", R"({"action":"enumerate"})", R"({"enumerate":[{"dev":0,)"},
    {"/capture/stop", "{}", "{}"},
};

TEST_F(RoutingRoadTest, APageThatEndsSendingAfterItsRequestIsRoutedByItsOwnerAndAnswered)
{
    // A program that sends its request and ends its sending side at once,
    // before the service has made the connection: its end is half-closed
    // when the service looks for its owner, and still its own. The session
    // is the page's user's (a page whose user is not known may not start
    // one), and that user's pages act in it.
    TestServer frontEnd("");
    for (const ExpectedAnswer& request : kSessionRoad) {
        SCOPED_TRACE(request.path);
        const HttpAnswer answer = halfClosedExchange(frontEnd, request.path, request.body);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(answer.body.rfind(request.answer, 0), 0u) << answer.body;
    }
    EXPECT_EQ(frontEnd.logger().lines().find("connection not found"), std::string::npos) << frontEnd.logger().lines();
}

// A page that ends its sending side at once after a relayed request: the
// service passes that end on to the worker's pipe, and the worker's answer
// reaches the page as it would on a connection that stays open.
TEST_F(RoutingRoadTest, ARelayedRequestOfAPageThatEndsSendingAfterItIsAnswered)
{
    PipeWorker worker(3, "plugin=" + mDir.path() + "/missing.ini");
    TestServer frontEnd("forward=3");
    std::vector<ExpectedAnswer> requests(std::begin(kSessionRoad), std::end(kSessionRoad));
    // The service has no plugin: this answer is the worker's.
    requests.push_back({"/capture/plugin", R"({"action":"getCertificate"})", R"({"error":{"code":100,"message":")"});
    for (int round = 0; round < 3; ++round) {
        for (const ExpectedAnswer& request : requests) {
            SCOPED_TRACE(std::string(request.path) + ", round " + std::to_string(round));
            // (The relay sees the end of the page's sending side at once.)
            const HttpAnswer answer = halfClosedExchange(frontEnd, request.path, request.body);
            EXPECT_EQ(answer.body.rfind(request.answer, 0), 0u) << answer.statusLine << "\n" << answer.body;
        }
    }
}

// What a page that ends its sending side right after asking for a capture
// gets of the server (its session started and the device selected before):
// its whole answer, as it comes until the close.
HttpAnswer halfClosedCapture(TestServer& server)
{
    TestClient page(server.port());
    EXPECT_EQ(page.post("/capture/start", "{}").statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(page.post("/capture", R"({"action":"select","dev":0})").statusLine, "HTTP/1.1 200 OK");
    return halfClosedExchange(server, "/capture", R"({"action":"capture","sampleFormat":"json"})");
}

// The worker takes the end of the pipe's sending side as the service takes
// the end of a page's: a running capture ends, and the page gets what the
// service itself would give it.
TEST_F(RoutingRoadTest, ACaptureOfAPageThatEndsSendingEndsThroughTheWorkerAsItWouldDirectly)
{
    // No sample ever comes: only the page's end ends the capture.
    TestServer direct("", "samples=0");
    const HttpAnswer expected = halfClosedCapture(direct);
    PipeWorker worker(3, "", "samples=0");
    TestServer frontEnd("forward=3");
    const HttpAnswer relayed = halfClosedCapture(frontEnd);
    EXPECT_EQ(expected.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(expected.body.find(R"({"done":)"), std::string::npos) << expected.body;
    EXPECT_EQ(relayed.statusLine, expected.statusLine);
    EXPECT_EQ(relayed.head, expected.head);
    EXPECT_EQ(relayed.body, expected.body);
}

TEST_F(RoutingRoadTest, AnErrorOfChoosingTheSessionIsAnErrorObjectAndTheConnectionGoesOn)
{
    // Nothing tells the page's session: no owner looked for, no nonce.
    TestServer frontEnd("ignore-tcp-owner=1");
    TestClient page(frontEnd.port());
    const HttpAnswer noNonce = page.post("/capture/stop", "{}");
    EXPECT_EQ(noNonce.statusLine, "HTTP/1.1 500 Server Error");
    EXPECT_NE(noNonce.head.find("Content-Type: application/json\r\n"), std::string::npos) << noNonce.head;
    EXPECT_EQ(noNonce.head.find("Connection:"), std::string::npos) << noNonce.head;
    EXPECT_EQ(noNonce.body, R"({"error":{"code":9,"message":"need window nonce"}})");
    // The next request of the connection chooses again, by its nonce.
    ASSERT_TRUE(page.send("POST /capture/stop HTTP/1.1\r\nX-Window-Nonce: page-nonce-of-nobody\r\n"
                          "Content-Length: 2\r\n\r\n{}"));
    const HttpAnswer noWorker = page.receive();
    EXPECT_EQ(noWorker.statusLine, "HTTP/1.1 500 Server Error");
    EXPECT_EQ(noWorker.body, R"({"error":{"code":6,"message":"no per-session workers running"}})");
}

TEST_F(RoutingRoadTest, EveryRequestOfAnIcaSessionGoesToItsWorker)
{
    PipeWorker worker(ownSession());
    setenv("HARVOX_ICA_SESSIONS", std::to_string(ownSession()).c_str(), 1);
    TestServer frontEnd("");
    TestClient page(frontEnd.port());
    EXPECT_EQ(page.post("/capture/start", "{}").body, R"({"start":{"version":[1,0]}})");
    EXPECT_EQ(page.post("/capture/stop", "{}").body, "{}");
    unsetenv("HARVOX_ICA_SESSIONS");
    EXPECT_EQ(worker.clients, 1);
}

TEST_F(RoutingRoadTest, WorkerThatIsGoneGivesError6AndTheServiceGoesOn)
{
    std::unique_ptr<PipeWorker> worker(new PipeWorker(4));
    TestServer frontEnd("forward=4");
    {
        TestClient page(frontEnd.port());
        EXPECT_EQ(page.post("/capture/start", "{}").statusLine, "HTTP/1.1 200 OK");
        worker.reset();
        // The kept pipe is broken: the page's connection ends without an answer.
        EXPECT_FALSE(page.post("/capture/stop", "{}").complete);
    }
    for (int i = 0; i < 2; ++i) {
        TestClient page(frontEnd.port());
        const HttpAnswer answer = page.post("/capture/start", "{}");
        EXPECT_EQ(answer.statusLine, "HTTP/1.0 500 Server Error");
        EXPECT_EQ(answer.body, "{\"error\":{\"code\":6,\"message\":\"worker 4 not reachable\"}}\r\n");
    }
    EXPECT_NE(frontEnd.logger().lines().find("worker 4 not reachable"), std::string::npos);
}

TEST_F(RoutingRoadTest, StopEndsARelayThatWaitsForTheWorker)
{
    // A worker that takes the request and never answers.
    harvox::platform::PipeInstance* instance = nullptr;
    ASSERT_EQ(harvox::platform::createPipeInstance(getWorkerPipeName(5).c_str(), true, {-1}, &instance), 0u);
    const std::unique_ptr<harvox::platform::PipeInstance, void (*)(harvox::platform::PipeInstance*)> silent(
        instance, harvox::platform::closePipeInstance);
    TestLogger logger;
    // The page's connection is made up: its user is this process's.
    struct MadeUpPage : SessionLookup {
        bool findPageSocket(unsigned, unsigned, harvox::platform::LoopbackSocket* socket, std::string*) override
        {
            socket->user = getuid();
            return true;
        }
    } lookup;
    SessionForwarder forwarder(&logger, 5, &lookup);
    HTTPRequestHeader request;
    request.setMethod("POST");
    request.setURI("/capture/start");
    request.setVersion("HTTP/1.1");
    request.getFields().addField("X-Window-Nonce", "stop-test-nonce");
    cacheNonceSession("stop-test-nonce", 2, getuid(), 1200);
    bool relay = false;
    std::string error;
    ASSERT_EQ(forwarder.selectSession(request, 6613, 40000, 1200, false, &relay, &error), 0) << error;
    ASSERT_TRUE(relay);

    de::quorvel::nubex::testing::ScriptedConnection page;
    ApiHttpServer api(page, &logger);
    std::atomic<bool> done{false};
    bool kept = true;
    std::thread relayThread([&] {
        kept = forwarder.forward(api, request, {});
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the relay waits for the worker's answer";
    forwarder.stop();
    relayThread.join();
    EXPECT_FALSE(kept);
    EXPECT_NE(page.sent.find("cannot read response from worker"), std::string::npos) << page.sent;
}

TEST_F(RoutingRoadTest, WindowProbeAsksTheWorkerOverItsPipe)
{
    PipeWorker worker(6);
    setenv("HARVOX_WINDOW_TITLES", mDir.write("titles", "a :hx:probe-nonce: b\n:hx:probe-nonce:\n").c_str(), 1);
    TestLogger logger;
    const auto count = [&](uint32_t session, const std::string& nonce) {
        HTTPRequestHeader probe;
        std::string body;
        EXPECT_TRUE(makeWindowProbe(nonce, &probe, &body));
        return getWindowCount(&logger, session, probe, body);
    };
    EXPECT_EQ(count(6, "probe-nonce"), 2u);
    EXPECT_EQ(count(6, "probe-n"), 0u);
    EXPECT_NE(logger.lines().find("getWindowCount(): status code 500\n"
                                  "getWindowCount(): worker reports error: \"nonce\" is too short"),
              std::string::npos)
        << logger.lines();
    EXPECT_EQ(count(11, "probe-nonce"), 0u);
    EXPECT_NE(logger.lines().find("worker 11 not reachable"), std::string::npos);
    unsetenv("HARVOX_WINDOW_TITLES");
}

}  // namespace
