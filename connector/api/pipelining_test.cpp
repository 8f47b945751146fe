// Pipelined requests on one kept-alive connection: the bytes read past the
// end of one request are the start of the next, whether they came in the
// same read or not; the answers go out in order, also behind a streamed
// capture; and every request keeps the limits of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/test_client.h"

namespace {

std::string postText(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Requests of a started session whose answers tell them apart: "select",
// "deselect" and an "OPTIONS", in turn.
struct Pipeline {
    std::vector<std::string> requests;
    std::vector<std::string> answerStarts;  // status line, then the body's start

    std::string text() const
    {
        std::string all;
        for (const std::string& request : requests)
            all += request;
        return all;
    }
};

Pipeline deviceRequests(size_t count)
{
    Pipeline pipeline;
    for (size_t i = 0; i < count; ++i) {
        switch (i % 3) {
        case 0:
            pipeline.requests.push_back(postText("/capture", R"({"action":"select","dev":0})"));
            pipeline.answerStarts.push_back("HTTP/1.1 200 OK {\"select\":{\"captureWidth\":1280,");
            break;
        case 1:
            pipeline.requests.push_back(postText("/capture", R"({"action":"deselect"})"));
            pipeline.answerStarts.push_back("HTTP/1.1 200 OK {}");
            break;
        default:
            pipeline.requests.push_back("OPTIONS /capture HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            pipeline.answerStarts.push_back("HTTP/1.1 200 OK ");
            break;
        }
    }
    return pipeline;
}

// The next answers on the connection, checked against the pipeline's.
void expectAnswers(TestClient& client, const Pipeline& pipeline, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        const HttpAnswer answer = client.receive();
        ASSERT_TRUE(answer.complete) << "answer " << i;
        const std::string seen = answer.statusLine + " " + answer.body;
        EXPECT_EQ(seen.compare(0, pipeline.answerStarts[i].size(), pipeline.answerStarts[i]), 0)
            << "answer " << i << ": " << seen;
    }
}

class Pipelining : public ::testing::Test {
protected:
    // A connection whose session is started.
    std::unique_ptr<TestClient> startedClient()
    {
        auto client = std::make_unique<TestClient>(mServer.port());
        EXPECT_EQ(client->post("/capture/start", "{}").body, R"({"start":{"version":[1,0]}})");
        return client;
    }

    TestServer mServer;
};

TEST_F(Pipelining, RequestsWrittenAtOnceAreAnsweredInOrder)
{
    for (size_t count : {3, 10, 100}) {
        SCOPED_TRACE(count);
        const Pipeline pipeline = deviceRequests(count);
        auto client = startedClient();
        ASSERT_TRUE(client->send(pipeline.text()));
        expectAnswers(*client, pipeline, 0, count);
        // The connection goes on.
        EXPECT_EQ(client->post("/capture/stop", "{}").body, "{}");
    }
}

TEST_F(Pipelining, RequestsSplitAtEveryByteAreAnsweredInOrder)
{
    const Pipeline pipeline = deviceRequests(3);
    const std::string text = pipeline.text();
    for (size_t split = 1; split < text.size(); ++split) {
        SCOPED_TRACE(split);
        auto client = startedClient();
        ASSERT_TRUE(client->send(text.substr(0, split)));
        // The requests complete in the first part are answered first: the
        // server has read that part when the rest comes.
        size_t complete = 0;
        for (size_t end = 0; complete < 3 && (end += pipeline.requests[complete].size()) <= split;)
            ++complete;
        expectAnswers(*client, pipeline, 0, complete);
        ASSERT_TRUE(client->send(text.substr(split)));
        expectAnswers(*client, pipeline, complete, 3);
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST_F(Pipelining, RequestsBehindAStreamedCaptureAreAnsweredAfterIt)
{
    StreamClient client(mServer.port());
    ASSERT_EQ(client.post("/capture/start", "{}"), R"({"start":{"version":[1,0]}})");
    ASSERT_EQ(client.post("/capture", R"({"action":"select","dev":0})").rfind("{\"select\":", 0), 0u);
    // A second without a sample after the mock device's last one ends the
    // capture.
    ASSERT_TRUE(client.sendBytes(postText("/capture", R"({"action":"capture","sampleFormat":"json","timeout":1000})") +
                                 postText("/capture", R"({"action":"enumerate"})") +
                                 postText("/capture", R"({"action":"deselect"})")));
    const ChunkedStream stream = client.readStream();
    ASSERT_TRUE(stream.complete);
    EXPECT_EQ(chunkText(stream.chunks.back()), R"({"done":{"event":"timeout"}})");
    EXPECT_EQ(client.readPlain(), R"({"error":{"code":4,"message":"device already selected"}})");
    EXPECT_EQ(client.readPlain(), "{}");
}

// The body limit and the head's limits hold for each request: the one over
// them is refused, after the answers of those before it.
TEST_F(Pipelining, EachRequestKeepsTheLimits)
{
    const Pipeline pipeline = deviceRequests(2);
    const struct {
        std::string request;
        const char* statusLine;
    } tooLong[] = {
        {"POST /capture HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", "HTTP/1.0 413 Request Entity Too Large"},
        {"POST /capture HTTP/1.1\r\nX-Long: " + std::string(20000, 'x') + "\r\n\r\n", "HTTP/1.0 400 Syntax Error"},
    };
    for (const auto& refused : tooLong) {
        auto client = startedClient();
        ASSERT_TRUE(client->send(pipeline.text() + refused.request));
        expectAnswers(*client, pipeline, 0, 2);
        const HttpAnswer answer = client->receive();
        EXPECT_EQ(answer.statusLine, refused.statusLine);
        EXPECT_TRUE(client->closedByServer());
    }
}

// Pipelined requests, a request that closes the connection (a bad request
// line: 400), and more of the client's bytes behind it at once, in one
// write: every answer arrives, then the close. The bytes behind are read
// and dropped while the connection closes; a close with them unread resets
// it and drops the answers not yet delivered, mostly within the first few
// tries. The tries stop at the first that fails.
TEST_F(Pipelining, AnswersBeforeAClosingOneArriveWhateverTheClientSendsBehindIt)
{
    constexpr int kTries = 100;
    constexpr size_t kPipelined = 12;
    std::string burst;
    for (size_t i = 0; i < kPipelined; ++i)
        burst += "OPTIONS /capture HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    burst += "bad request line\r\n\r\n" + std::string(4 * 1024 * 1024, 'x');
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE(attempt);
        TestClient client(mServer.port());
        // A reset may end the write: the answers are what counts.
        client.send(burst);
        size_t answered = 0;
        while (answered < kPipelined && client.receive().statusLine == "HTTP/1.1 200 OK")
            ++answered;
        ASSERT_EQ(kPipelined, answered);
        ASSERT_EQ("HTTP/1.0 400 Syntax Error", client.receive().statusLine);
        ASSERT_TRUE(client.closedByServer());
    }
}

}  // namespace
