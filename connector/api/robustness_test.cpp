// Bad input of every kind never stops the service, and leaves nothing
// behind.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector/testing/test_client.h"
#include "platform/testing/wait_until.h"

namespace {

// Waits until the counter returns to the value (threads and connections end
// asynchronously).
template <typename Count>
bool settlesAt(int expected, Count count)
{
    return harvox::testing::waitUntil([&] { return count() == expected; });
}

std::string post(const std::string& body)
{
    return "POST /capture HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Robustness, BadInputNeverStopsTheService)
{
    const int threads = countThreads();
    const int descriptors = countOpenDescriptors();
    {
        TestServer server;
        const std::string deep(200000, '[');
        const std::string deepObject = [] {
            std::string text;
            for (int i = 0; i < 100000; ++i)
                text += "{\"a\":";
            return text;
        }();
        const std::string inputs[] = {
            "\r\n\r\n\r\n",
            "POST\r\n\r\n",
            " POST /capture HTTP/1.1\r\n\r\n",
            "POST /capture HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\"",  // truncated body
            "POST /capture HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
            "POST /capture HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
            "POST /capture HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\n{",
            std::string("POST /capture HTTP/1.1\r\nX: a\0b\r\n\r\n", 34),
            "POST /capture HTTP/1.1\r\nContent-Length: 5\r\n",  // truncated head
            post(deep),
            post(deepObject),
            post("{\"action\":\"select\",\"dev\":99999999999999999999}"),
            post("{\"action\":\"select\",\"dev\":\"" + std::string(1000000, 'x') + "\"}"),
            post("{\"action\":\"" + std::string(1000000, 'e') + "\"}"),
            post("{\"action\":[\"enumerate\"]}"),
            post("{\"action\":\"select\",\"dev\":{\"a\":1},\"encrypt\":[]}"),
            post("{\"action\":\"\xff\xfe\"}"),
            post("{\"action\":\"enumerate\\ud800\"}"),
            post("\"just a string\""),
            post("nul"),
            post("1e999999"),
            post(std::string("{\"action\":\"enumerate\"\0}", 24)),
            "POST /capture/start HTTP/1.1\r\nContent-Length: 30\r\n\r\n{\"encrypt\":\"dummy\",\"x\":[1,2,3",
            "OPTIONS /capture HTTP/1.1\r\n\r\n" + post("{}") + "GARBAGE\r\n\r\n",
        };
        for (const std::string& input : inputs) {
            TestClient client(server.port());
            ASSERT_TRUE(client.connected());
            client.send(input);
            client.closeSending();
            // Some inputs are answered, some only drop the connection.
            client.receive();
        }
        TestClient client(server.port());
        ASSERT_EQ("HTTP/1.1 200 OK", client.post("/capture/start", "{}").statusLine);
        EXPECT_EQ("{\"enumerate\":[{\"dev\":0,\"model\":\"model\",\"name\":\"name\",\"class\":\"class\","
                  "\"manufacturer\":\"manu\",\"module\":\"module\",\"configuration\":\"\"}]}",
                  client.post("/capture", "{\"action\":\"enumerate\"}").body);
    }
    EXPECT_TRUE(settlesAt(threads, countThreads)) << countThreads() << " threads, " << threads << " before";
    EXPECT_TRUE(settlesAt(descriptors, countOpenDescriptors))
        << countOpenDescriptors() << " descriptors, " << descriptors << " before";
}

TEST(Robustness, AnswerThatCannotBeWrittenDropsTheConnection)
{
    // The mock configuration's error text is no UTF-8, so the answer of a
    // failing "select" cannot be written as JSON.
    TestServer server("", "\xff=1");
    TestClient client(server.port());
    ASSERT_EQ("HTTP/1.1 200 OK", client.post("/capture/start", "{}").statusLine);
    const HttpAnswer answer = client.post("/capture", "{\"action\":\"select\",\"dev\":0}");
    EXPECT_FALSE(answer.complete);
    EXPECT_NE(std::string::npos, server.logger().lines().find("cannot answer request")) << server.logger().lines();
    // The server goes on serving.
    TestClient next(server.port());
    EXPECT_EQ("HTTP/1.1 200 OK", next.post("/capture/start", "{}").statusLine);
}

TEST(Robustness, DroppedClientsDuringRequests)
{
    TestServer server;
    for (int i = 0; i < 10; ++i) {
        TestClient client(server.port());
        client.send("POST /capture/start HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
        if (i % 2 == 0)
            client.closeSending();
    }
    TestClient client(server.port());
    EXPECT_EQ("HTTP/1.1 200 OK", client.post("/capture/start", "{}").statusLine);
}

// The resident size of this process in KiB.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

TEST(Robustness, HeldHeadsCostOnlyWhatArrives)
{
    // The heads are held longer than the default limit for a whole request
    // while a loaded machine starts 200 threads.
    // Counted before the server starts: the threads that wait in accept
    // serve the first heads themselves.
    const int threads = countThreads();
    // All of them from one user: his budget takes their declared lengths.
    TestServer server("request-timeout=0;memory-per-user=99999");
    const long before = residentKiB();
    std::vector<std::unique_ptr<TestClient>> held;
    for (int i = 0; i < 200; ++i) {
        held.emplace_back(new TestClient(server.port()));
        held.back()->send("POST /capture HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n{\"action\"");
    }
    // Every head is read once its connection thread waits for the body (a
    // loaded machine may take a while to start 200 threads).
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return countThreads() >= threads + 200; },
                                           2 * harvox::testing::kWaitBound));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long grown = residentKiB() - before;
    EXPECT_LT(grown, 100 * 1024) << grown << " KiB for 200 held heads";
    TestClient page(server.port());
    EXPECT_EQ("HTTP/1.1 200 OK", page.post("/capture/start", "{}").statusLine);
}

TEST(Robustness, ChunkedBodyIsReadAndTheConnectionGoesOn)
{
    TestServer server;
    TestClient client(server.port());
    client.send("POST /capture/start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1;x=y\r\n}\r\n0\r\n\r\n");
    const HttpAnswer started = client.receive();
    EXPECT_EQ("HTTP/1.1 200 OK", started.statusLine);
    EXPECT_EQ(R"({"start":{"version":[1,0]}})", started.body);
    EXPECT_EQ(R"({"error":{"code":1,"message":"invalid action"}})",
              client.post("/capture", R"({"action":"none"})").body);
    // A transfer coding other than chunked is refused and the connection
    // ends; it never waits for more.
    TestClient gzip(server.port());
    gzip.send("POST /capture HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz");
    EXPECT_EQ("HTTP/1.0 501 Unimplemented", gzip.receive().statusLine);
    EXPECT_TRUE(gzip.closedByServer());
}

}  // namespace
