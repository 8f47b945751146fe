// The capture API over real loopback connections.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector/testing/test_client.h"

namespace {

// Compared byte for byte, so a change in field order, spacing or number format of the answer fails
// the tests. Selecting by index 0 and selecting by "default" must both give exactly this text.
const char kSelectAnswer[] =
    "{\"select\":{\"captureWidth\":1280,\"captureHeight\":960,\"displayWidth\":640,"
    "\"displayHeight\":480,\"displayBitsPerPixel\":24,\"pressureLevels\":512,\"sampleRate\":50,"
    "\"resolution\":200,\"device\":0,\"serial\":\"11\",\"serverCanCapture\":true,"
    "\"hasProximity\":true,\"deviceName\":\"MockDevice\",\"driverName\":\"MockDriver\","
    "\"moduleName\":\"MockModule\",\"className\":\"MockClass\"}}";

// The list has one entry, "dev" 0, which is why the error cases below take 1 and -1 as indexes out
// of range.
const char kEnumerateAnswer[] =
    "{\"enumerate\":[{\"dev\":0,\"model\":\"model\",\"name\":\"name\",\"class\":\"class\","
    "\"manufacturer\":\"manu\",\"module\":\"module\",\"configuration\":\"\"}]}";

// The fields that follow Content-Length in a JSON answer. The length differs with the body, so a
// test puts that line in front itself.
const char kJsonHead[] =
    "Content-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
    "X-Content-Type-Options: nosniff\r\n";

// The message goes in as it stands, with no JSON escaping: a caller whose message holds quotes
// passes them already escaped. error(2, "session not active") gives
// {"error":{"code":2,"message":"session not active"}}.
std::string error(int code, const std::string& message)
{
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

// GoogleTest builds the fixture anew for each test, so every test here begins with a server of its
// own that has no session and no device selected.
class CaptureServerTest : public ::testing::Test {
protected:
    // A session's request on its own connection.
    HttpAnswer action(TestClient& client, const std::string& body)
    {
        return client.post("/capture", body);
    }

    TestServer server;
};

TEST_F(CaptureServerTest, OptionsAnswersTheCrossOriginHead)
{
    TestClient client(server.port());
    // Sent as raw text because the method is not POST. The path is a real action's, yet the answer
    // carries only the fields a browser asks for before a cross-origin request.
    ASSERT_TRUE(client.send("OPTIONS /capture/stop HTTP/1.1\r\nHost: x\r\n\r\n"));
    const HttpAnswer answer = client.receive();
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ("HTTP/1.1 200 OK", answer.statusLine);
    EXPECT_EQ("Content-Length: 0\r\nAllow: OPTIONS, POST\r\nAccess-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Methods: POST\r\n"
              "Access-Control-Allow-Headers: Content-Type, X-Window-Nonce\r\n",
              answer.head);
    EXPECT_EQ("", answer.body);
    // The connection stays open.
    EXPECT_EQ("{}", client.post("/capture/stop", "{}").body);
}

// Requests refused before any JSON is looked at. The path must match exactly: a trailing slash or
// a query makes it unknown. HTTP/1.0 is a version the server names as unsupported, while 1.2 and a
// lower-case method count as syntax errors, as does a request giving both a length and a chunked
// body.
TEST_F(CaptureServerTest, ProtocolErrorsArePlainTextAndClose)
{
    const struct {
        std::string request;
        std::string statusLine;
        std::string text;
    } cases[] = {
        {"GET /capture HTTP/1.1\r\n\r\n", "HTTP/1.0 405 Method Not Allowed", "Method Not Allowed"},
        {"POST /capture/ HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found", "Not Found"},
        {"POST /capture?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found", "Not Found"},
        {"POST /capture HTTP/1.0\r\n\r\n", "HTTP/1.0 505 HTTP Version Not Supported",
         "HTTP Version Not Supported"},
        {"POST /capture HTTP/1.2\r\n\r\n", "HTTP/1.0 400 Syntax Error", "Syntax Error"},
        {"post /capture HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Syntax Error", "Syntax Error"},
        {"POST /capture HTTP/1.1\r\nbad field\r\n\r\n", "HTTP/1.0 400 Syntax Error", "Syntax Error"},
        {"POST /capture HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
         "HTTP/1.0 400 Syntax Error", "Syntax Error"},
        // The checks come in order: version before method before path.
        {"GET /nowhere HTTP/1.0\r\n\r\n", "HTTP/1.0 505 HTTP Version Not Supported",
         "HTTP Version Not Supported"},
        {"GET /nowhere HTTP/1.1\r\n\r\n", "HTTP/1.0 405 Method Not Allowed", "Method Not Allowed"},
    };
    for (const auto& c : cases) {
        // A new connection for each case, since the server closes it after such an answer.
        TestClient client(server.port());
        ASSERT_TRUE(client.send(c.request));
        const HttpAnswer answer = client.receive();
        ASSERT_TRUE(answer.complete) << c.request;
        EXPECT_EQ(c.statusLine, answer.statusLine) << c.request;
        // The 2 counts the line end after the text: "Not Found" has 9 characters, so its
        // Content-Length is 11.
        EXPECT_EQ("Content-Type: text/plain\r\nContent-Length: " + std::to_string(c.text.size() + 2) +
                      "\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n",
                  answer.head)
            << c.request;
        EXPECT_EQ(c.text + "\r\n", answer.body) << c.request;
        EXPECT_TRUE(client.closedByServer()) << c.request;
    }
}

TEST(CaptureServerBody, BodyLimitIsSixteenMebibytes)
{
    // Sending 16 MiB can take a loaded machine longer than the default limit
    // for a whole request; the limit here is the body's size, not its time.
    TestServer server("request-timeout=0");
    const size_t limit = 16 * 1024 * 1024;
    {
        // Exactly the limit is read (and then is no JSON).
        TestClient client(server.port());
        // Blanks alone hold no JSON value, so error 1 shows that the whole body was accepted and
        // reached the parser. A refusal for its size would be the 413 below.
        const HttpAnswer answer = client.post("/capture", std::string(limit, ' '));
        EXPECT_EQ("HTTP/1.1 500 Server Error", answer.statusLine);
        EXPECT_EQ(error(1, "cannot parse JSON text"), answer.body);
        // This works only if the request before was read to its last byte; leftover blanks would
        // stand in front of this one.
        EXPECT_EQ("{}", client.post("/capture/stop", "{}").body);
    }
    {
        TestClient client(server.port());
        // Only the head is sent, announcing 16777217 bytes. The refusal must therefore come from
        // Content-Length alone; a server that first waited for the body would not answer here.
        ASSERT_TRUE(client.send("POST /capture HTTP/1.1\r\nContent-Length: " +
                                std::to_string(limit + 1) + "\r\n\r\n"));
        const HttpAnswer answer = client.receive();
        EXPECT_EQ("HTTP/1.0 413 Request Entity Too Large", answer.statusLine);
        EXPECT_TRUE(client.closedByServer());
    }
}

TEST_F(CaptureServerTest, SessionAndDeviceActions)
{
    TestClient client(server.port());
    EXPECT_EQ(error(2, "session not active"), action(client, "{\"action\":\"enumerate\"}").body);
    // Stopping without a session is no error, so a page may stop without knowing whether one is
    // active.
    EXPECT_EQ("{}", client.post("/capture/stop", "{}").body);

    HttpAnswer answer = client.post("/capture/start", "{}");
    EXPECT_EQ("HTTP/1.1 200 OK", answer.statusLine);
    // 27 is the length of {"start":{"version":[1,0]}}, the body checked next.
    EXPECT_EQ("Content-Length: 27\r\n" + std::string(kJsonHead), answer.head);
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", answer.body);
    // "encode" is not looked at without encryption.
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}",
              client.post("/capture/start", "{\"encrypt\":false,\"encode\":\"x\"}").body);

    EXPECT_EQ(kEnumerateAnswer, action(client, "{\"action\":\"enumerate\"}").body);
    // Needs the session of the second start, which replaced that of the first without a stop
    // between them.
    answer = action(client, "{\"action\":\"select\",\"dev\":0}");
    EXPECT_EQ("HTTP/1.1 200 OK", answer.statusLine);
    EXPECT_EQ(kSelectAnswer, answer.body);
    EXPECT_EQ("{}", action(client, "{\"action\":\"deselect\"}").body);
    EXPECT_EQ(kSelectAnswer, action(client, "{\"action\":\"select\",\"dev\":\"default\",\"encrypt\":true}").body);
    // Stops with a device still selected: ending the session also deletes the device.
    EXPECT_EQ("{}", client.post("/capture/stop", "{}").body);
    // No device is selected now either, but the answer is error 2 and not 3: the session is
    // checked before the device.
    EXPECT_EQ(error(2, "session not active"), action(client, "{\"action\":\"deselect\"}").body);
}

TEST_F(CaptureServerTest, DeviceActionErrors)
{
    TestClient client(server.port());
    ASSERT_EQ("HTTP/1.1 200 OK", client.post("/capture/start", "{}").statusLine);
    // Every row runs in the same session with no device selected, and none may select one, or the
    // rows after it would get error 4. A "dev" of the wrong kind (0.0, true, "Default") is error
    // 1; a whole number that names no device is error 5.
    const struct {
        const char* body;
        int code;
        const char* message;
    } before[] = {
        {"{\"action\":\"deselect\"}", 3, "no device selected"},
        {"{\"action\":\"select\"}", 1, "missing \\\"dev\\\""},
        {"{\"action\":\"select\",\"dev\":0,\"encrypt\":\"yes\"}", 1, "invalid \\\"encrypt\\\""},
        {"{\"action\":\"select\",\"dev\":\"Default\"}", 1, "invalid \\\"dev\\\""},
        {"{\"action\":\"select\",\"dev\":0.0}", 1, "invalid \\\"dev\\\""},
        {"{\"action\":\"select\",\"dev\":true}", 1, "invalid \\\"dev\\\""},
        {"{\"action\":\"select\",\"dev\":1}", 5, "index out of range"},
        {"{\"action\":\"select\",\"dev\":-1}", 5, "index out of range"},
        {"{\"action\":5}", 1, "invalid action"},
        {"{\"dev\":0}", 1, "invalid action"},
        {"{\"action\":\"getCertificate\"}", 1, "invalid action"},
        {"{\"action\":\"Enumerate\"}", 1, "invalid action"},
        {"[1]", 1, "invalid action"},
        {"{\"action\":\"enumerate\"} x", 1, "cannot parse JSON text"},
        {"", 1, "cannot parse JSON text"},
    };
    for (const auto& c : before) {
        const HttpAnswer answer = action(client, c.body);
        EXPECT_EQ("HTTP/1.1 500 Server Error", answer.statusLine) << c.body;
        EXPECT_EQ(error(c.code, c.message), answer.body) << c.body;
    }
    ASSERT_EQ(kSelectAnswer, action(client, "{\"action\":\"select\",\"dev\":0}").body);
    // A selected device wins over every other check.
    EXPECT_EQ(error(4, "device already selected"), action(client, "{\"action\":\"select\",\"dev\":\"x\"}").body);
    // Enumerating is refused too while a device is selected, though it needs no device; after a
    // deselect the same session can select again.
    EXPECT_EQ(error(4, "device already selected"), action(client, "{\"action\":\"enumerate\"}").body);
    EXPECT_EQ("{}", action(client, "{\"action\":\"deselect\"}").body);
    EXPECT_EQ(error(3, "no device selected"), action(client, "{\"action\":\"deselect\"}").body);
    // The session begun at the top is still active here, so error 2 below shows that the failed
    // start ended it and began none.
    EXPECT_EQ(error(1, "invalid \\\"encrypt\\\""), client.post("/capture/start", "{\"encrypt\":1}").body);
    // A start that fails leaves no session.
    EXPECT_EQ(error(2, "session not active"), action(client, "{\"action\":\"enumerate\"}").body);
}

TEST_F(CaptureServerTest, PostWithoutContentLengthIsNoJson)
{
    TestClient client(server.port());
    // With neither a length nor chunks the request ends at the blank line, so its body is empty
    // and is answered like the empty body in the table above.
    ASSERT_TRUE(client.send("POST /capture/start HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(error(1, "cannot parse JSON text"), client.receive().body);
}

TEST(CaptureServerLoopback, OtherAddressesAreRefused)
{
    {
        // From 127.0.0.2 to 127.0.0.1.
        TestServer server;
        TestClient client(server.port(), "127.0.0.2");
        // Makes sure that the client could use the other loopback address, so that the answer
        // below comes from the server's check and not from a failed connect.
        ASSERT_TRUE(client.connected());
        const HttpAnswer answer = client.post("/capture/start", "{}");
        EXPECT_EQ("HTTP/1.1 500 Server Error", answer.statusLine);
        EXPECT_EQ(error(100, "connection not from localhost"), answer.body);
        // The connection is kept.
        EXPECT_EQ(error(100, "connection not from localhost"), client.post("/capture/stop", "{}").body);
    }
    {
        // To a server that listens on 127.0.0.2.
        TestServer server("", "", "127.0.0.2");
        // The client's own address is the accepted one this time; only the address it connects to
        // is wrong, which has its own message.
        TestClient client(server.port(), "127.0.0.1", "127.0.0.2");
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(error(100, "connection not to localhost"), client.post("/capture/start", "{}").body);
    }
}

TEST(CaptureServerConfig, HeadersAndContentTypeFromTheServerKeys)
{
    // Each header is split at its first colon, and the rest is kept as it is. "X-A: b:c" has the
    // value " b:c" with its blank, so after the server's own ": " two blanks appear; "X-B:d" comes
    // out with one.
    TestServer server("content-type=text/json;header=X-A: b:c;header=X-B:d");
    TestClient client(server.port());
    const HttpAnswer answer = client.post("/capture/start", "{}");
    EXPECT_EQ("Content-Length: 27\r\nContent-Type: text/json\r\nAccess-Control-Allow-Origin: *\r\n"
              "X-Content-Type-Options: nosniff\r\nX-A:  b:c\r\nX-B: d\r\n",
              answer.head);
}

}  // namespace

namespace {

TEST(FrontEnd, StopEndsKeptAliveConnections)
{
    // Held by pointer so that the server can be destroyed while the client still has its
    // connection open.
    auto server = std::make_unique<TestServer>();
    TestClient client(server->port());
    ASSERT_EQ("HTTP/1.1 200 OK", client.post("/capture/start", "{}").statusLine);
    // The connection thread waits for the next request while the front end
    // stops.
    server.reset();
    EXPECT_TRUE(client.closedByServer());
}

}  // namespace

namespace {

TEST(Concurrency, SessionRequestsOnManyConnections)
{
    // Starts, stops and device actions of several connections meet in one
    // server; every request gets a complete answer of the expected kind.
    TestServer server;
    std::vector<std::thread> threads;
    std::atomic<int> incomplete{0};
    std::atomic<int> unexpected{0};
    // Four threads with 100 rounds of three requests each make 1200 answers, each thread using one
    // kept-alive connection.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            TestClient client(server.port());
            for (int i = 0; i < 100; ++i) {
                // One round in three starts a session and the others stop it, shifted by thread:
                // thread 0 starts at rounds 0, 3, 6, thread 1 at 2, 5, 8. Starts of one thread
                // thus meet stops of another.
                const std::string path = (i + t) % 3 == 0 ? "/capture/start" : "/capture/stop";
                const HttpAnswer session = client.post(path, "{}");
                const HttpAnswer select = client.post("/capture", "{\"action\":\"select\",\"dev\":0}");
                const HttpAnswer deselect = client.post("/capture", "{\"action\":\"deselect\"}");
                // Which answer comes depends on what the other threads did in between: a select
                // may succeed or find no session. Only the form is checked, an object that is
                // empty or begins with a quoted name.
                for (const HttpAnswer* answer : {&session, &select, &deselect}) {
                    if (!answer->complete)
                        ++incomplete;
                    else if (answer->body.compare(0, 2, "{\"") != 0 && answer->body != "{}")
                        ++unexpected;
                }
            }
        });
    }
    // Joined before the counters are read and before the server goes, as the threads use both by
    // reference.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, incomplete.load());
    EXPECT_EQ(0, unexpected.load());
}

}  // namespace

#include <stdlib.h>

#include "connector/devices/pad_devices.h"
#include "platform/testing/temporary_folder.h"

namespace {

TEST(PadDevices, NoPadIsFoundWithoutPadModules)
{
    harvox::testing::TemporaryFolder empty("no_pad_modules");
    // Both variables are set before the devices are created, so that pad modules installed on the
    // machine cannot turn up in the list.
    setenv("HARVOX_MODULE_DIR", empty.path().c_str(), 1);
    setenv("HARVOX_REGISTRY_DIR", (empty / "registry").c_str(), 1);
    TestLogger logger;
    // Declared before the server, which does not own the list: locals go in reverse order, so the
    // devices outlive the server that uses them.
    std::unique_ptr<CaptureDevices> devices(createPadDevices(&logger));
    TestServer server("", "", "127.0.0.1", devices.get());
    TestClient client(server.port());
    ASSERT_EQ("HTTP/1.1 200 OK", client.post("/capture/start", "{}").statusLine);
    EXPECT_EQ("{\"enumerate\":[]}", client.post("/capture", "{\"action\":\"enumerate\"}").body);
    // With an empty list even index 0 is out of range, while "default" names no index and gets a
    // message of its own under the same code.
    EXPECT_EQ(error(5, "index out of range"), client.post("/capture", "{\"action\":\"select\",\"dev\":0}").body);
    EXPECT_EQ(error(5, "no capture device found"),
              client.post("/capture", "{\"action\":\"select\",\"dev\":\"default\"}").body);
    unsetenv("HARVOX_MODULE_DIR");
    unsetenv("HARVOX_REGISTRY_DIR");
}

}  // namespace
