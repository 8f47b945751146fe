// Random mutations of valid requests for every path and action, sent over
// real loopback connections: each ends in an answer or a closed connection,
// never in a crash, a hang or a leak (the sanitizers watch), and the server
// goes on serving. The run is bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "connector/testing/test_client.h"
#include "platform/testing/round_budget.h"
#include "platform/testing/wait_until.h"

namespace {

std::string request(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "X-Window-Nonce: mutation-nonce\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> seedRequests()
{
    const std::string peo = "<PadEntryOptions><Dialog><EmptyImage Width=\"64\" Height=\"48\" Color=\"#00FF00\"/>"
                            "<Button Left=\"1\" Top=\"1\" Right=\"9\" Bottom=\"9\" Action=\"OKAction\"/>"
                            "</Dialog></PadEntryOptions>";
    return {
        request("/capture/start", "{}"),
        request("/capture/start", R"({"encrypt":"dummy","encode":"base64"})"),
        request("/capture", R"({"action":"enumerate"})"),
        request("/capture", R"({"action":"select","dev":0})"),
        request("/capture", R"({"action":"deselect"})"),
        request("/capture", R"({"action":"PadEntryOptions","value":")" + peo + R"("})"),
        request("/capture", R"({"action":"image","format":"png","width":8,"height":6})"),
        request("/capture", R"({"action":"capture","timeout":50,"sampleFormat":"json","signatureFormat":"ISO"})"),
        request("/capture", R"({"action":"capture","binary":true,"dummySamples":2,"firstChunkSize":16})"),
        request("/capture", R"({"action":"cancel","event":"x","sendSignature":true})"),
        request("/capture", R"({"action":"createSignature","signatureFormat":"QUORVEL","samples":[[1,2,3,4]]})"),
        request("/capture/plugin", R"({"action":"getCertificate"})"),
        request("/capture/internal", R"({"action":"findWindows","nonce":"mutation-nonce"})"),
        request("/capture/stop", "{}"),
        "OPTIONS /capture HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
        "POST /capture HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n17\r\n{\"action\":\"enumerate\"}\r\n0\r\n\r\n",
    };
}

// Well below the 28,000 ephemeral ports of a default system.
constexpr int kMostRounds = 4000;

const char* const kFragments[] = {"\r\n", "\r\n\r\n", ":", " ", "{", "}", "[", "]", "\"", ",", "-1",
                                  "99999999999", "1e308", "\\u0000", "\\ud800", "\xff", "null", "true",
                                  "Content-Length: 5\r\n", "Transfer-Encoding: chunked\r\n", "0\r\n\r\n"};

std::string mutate(std::string text, std::mt19937& random)
{
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps && !text.empty(); ++i) {
        const size_t at = random() % text.size();
        switch (random() % 5) {
        case 0:
            text[at] = static_cast<char>(random());
            break;
        case 1:
            text.erase(at, 1 + random() % 8);
            break;
        case 2:
            text.insert(at, kFragments[random() % std::size(kFragments)]);
            break;
        case 3:
            text.insert(at, text.substr(random() % text.size(), 1 + random() % 32));
            break;
        default:
            text.resize(at);
        }
    }
    return text;
}

TEST(RequestMutation, EveryActionSurvivesMutatedRequests)
{
    const int threads = countThreads();
    const int descriptors = countOpenDescriptors();
    std::mt19937 random(20261214);
    const std::vector<std::string> seeds = seedRequests();
    int sent = 0;
    {
        TestServer server("", "samples=3");
        // Each round is a connection that this side closes first, so its
        // port stays in TIME_WAIT for a minute: an unbounded number of rounds
        // on a fast server would use up the loopback's ephemeral ports for
        // every other test running beside this one.
        const harvox::testing::RoundBudget budget(100, kMostRounds, std::chrono::seconds(30));
        while (budget.more(sent)) {
            const std::string& seed = seeds[random() % seeds.size()];
            // A few valid requests among the mutated ones keep the server in
            // every state: session started, device selected, and so on.
            const std::string text = random() % 4 == 0 ? seed : mutate(seed, random);
            TestClient client(server.port());
            ASSERT_TRUE(client.connected());
            client.send(text);
            // The end of the input also ends a capture that would wait for
            // the pen.
            client.closeSending();
            const auto start = std::chrono::steady_clock::now();
            client.receive();
            ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
                << "no answer and no close for: " << text;
            ++sent;
        }
        TestClient client(server.port());
        EXPECT_EQ("HTTP/1.1 200 OK", client.post("/capture/start", "{}").statusLine);
    }
    EXPECT_GT(sent, 100);
    harvox::testing::waitUntil([&] { return countThreads() == threads && countOpenDescriptors() == descriptors; });
    EXPECT_EQ(threads, countThreads());
    EXPECT_EQ(descriptors, countOpenDescriptors());
}

}  // namespace
