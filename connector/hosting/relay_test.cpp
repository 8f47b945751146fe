// The relay of one request: the worker gets the page's request unchanged,
// the page gets the worker's answer, plain or chunked, and the
// result says whether both connections may go on.
#include "connector/hosting/relay.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/test_client.h"
#include "foundation/net/scripted_connection.h"

using de::quorvel::nubex::HTTPRequestHeader;
using de::quorvel::nubex::kIoError;
using de::quorvel::nubex::testing::ScriptedConnection;

namespace {

class RelayTest : public ::testing::Test {
protected:
    RelayTest() : mApi(mPage, &mLogger)
    {
        mRequest.setMethod("POST");
        mRequest.setURI("/capture");
        mRequest.setVersion("HTTP/1.1");
        mRequest.getFields().addField("X-Window-Nonce", "abcdefgh");
        mRequest.getFields().addField("Content-Length", "7");
    }

    bool relay(const std::string& answer)
    {
        mWorker.addIncoming(answer, 5);  // in small pieces, as a pipe may give them
        return relayRequest(mApi, mWorker, mRequest, mBody);
    }

    TestLogger mLogger;
    ScriptedConnection mPage;
    ScriptedConnection mWorker;
    ApiHttpServer mApi;
    HTTPRequestHeader mRequest;
    std::vector<unsigned char> mBody{'\x01', 'e', 'n', 'c', 0xff, '}', '\n'};
};

TEST_F(RelayTest, RequestGoesToTheWorkerUnchanged)
{
    relay("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(mWorker.sent, std::string("POST /capture HTTP/1.1\r\nX-Window-Nonce: abcdefgh\r\n"
                                        "Content-Length: 7\r\n\r\n\x01" "enc\xff}\n"));
}

TEST_F(RelayTest, PlainAnswerIsCopiedAndOnlyStatus200KeepsTheConnection)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Other: a\r\n\r\n{\"a\":\"b c\"}";
    EXPECT_TRUE(relay(ok));
    EXPECT_EQ(mPage.sent, ok);

    ScriptedConnection page;
    ApiHttpServer api(page, &mLogger);
    ScriptedConnection worker;
    worker.addIncoming("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot there");
    EXPECT_FALSE(relayRequest(api, worker, mRequest, mBody));
    EXPECT_EQ(page.sent, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot there");
}

// The page's connection is this end's: the worker's word on its pipe does
// not reach the page, and a page connection that closes after the answer
// is told so, plain or chunked.
TEST_F(RelayTest, TheHeadSaysWhetherThePagesConnectionStaysOpen)
{
    const struct {
        const char* name;
        bool closing;
        std::string answer;
        std::string head;
    } cases[] = {
        {"worker closes its pipe", false, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"},
        {"page's connection closes", true, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"},
        {"both", true, "HTTP/1.1 200 OK\r\nconnection: keep-alive\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"},
        {"chunked", true, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConnection page;
        ApiHttpServer api(page, &mLogger);
        if (c.closing)
            api.closeAfterAnswer();
        ScriptedConnection worker;
        worker.addIncoming(c.answer);
        EXPECT_TRUE(relayRequest(api, worker, mRequest, mBody));
        EXPECT_EQ(page.sent.substr(0, c.head.size()), c.head);
    }
}

TEST_F(RelayTest, ChunkedAnswerIsCopiedChunkByChunk)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    EXPECT_TRUE(relay(head + "5\r\nhello\r\n00A\nabcdefghij\n0\r\n\r\n"));
    // Each chunk goes out with CRLF line ends, its size line as it came.
    EXPECT_EQ(mPage.sent, head + "5\r\nhello\r\n00A\r\nabcdefghij\r\n0\r\n\r\n");
}

TEST_F(RelayTest, MalformedChunkEndsTheRelayAfterWhatWasCopied)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        std::string rest;
    } cases[] = {
        {"extension", "5;name=x\r\nhello\r\n0\r\n\r\n"},
        {"no digits", "\r\nhello\r\n0\r\n\r\n"},
        {"above 32 bits", "100000000\r\nhello\r\n0\r\n\r\n"},
        {"line end missing", "5\r\nhelloX\r\n0\r\n\r\n"},
        {"trailer field", "0\r\nX-Trailer: 1\r\n\r\n"},
        {"answer cut off", "5\r\nhel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConnection page;
        ApiHttpServer api(page, &mLogger);
        ScriptedConnection worker;
        worker.addIncoming(head + "2\r\nok\r\n" + c.rest);
        EXPECT_FALSE(relayRequest(api, worker, mRequest, mBody));
        EXPECT_EQ(page.sent.rfind(head + "2\r\nok\r\n", 0), 0u) << page.sent;
        EXPECT_EQ(page.sent.find("hello"), std::string::npos);
    }
}

TEST_F(RelayTest, WorkerFailures)
{
    // Nothing reaches the worker: nothing is written to the page.
    mWorker.addSend(kIoError, 0);
    EXPECT_FALSE(relay("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(mPage.sent, "");

    ScriptedConnection page;
    ApiHttpServer api(page, &mLogger);
    ScriptedConnection silent;
    EXPECT_FALSE(relayRequest(api, silent, mRequest, mBody));
    EXPECT_NE(page.sent.find(R"({"error":{"code":6,"message":"cannot read response from worker"}})"),
              std::string::npos)
        << page.sent;

    ScriptedConnection page2;
    ApiHttpServer api2(page2, &mLogger);
    ScriptedConnection cut;
    cut.addIncoming("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_FALSE(relayRequest(api2, cut, mRequest, mBody));
    EXPECT_NE(page2.sent.find(R"({"error":{"code":6,"message":"cannot read response body from worker"}})"),
              std::string::npos)
        << page2.sent;
    EXPECT_EQ(page2.sent.rfind("HTTP/1.0 500 Server Error\r\n", 0), 0u) << "only the error answer: " << page2.sent;
}

const char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string chunk(const std::string& data)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// A chunk of a plain capture stream: six hex digits that count the data.
std::string plainRecord(const std::string& data)
{
    char count[8];
    std::snprintf(count, sizeof count, "%06zx", data.size());
    return chunk(count + data);
}

const std::string kJsonSample = plainRecord(R"({"samples":[{"x":1,"y":2,"p":3,"t":4}]} )");
const std::string kBinarySample = plainRecord(std::string("\0\0\1\0\2\0\3\0\4\0\0\0", 12));
const char kBrokenOff[] = R"({"done":{"error":"cannot read response body from worker"}})";

// A worker's pipe that ends in the middle of a capture stream: what the page
// gets depends on what the relay can write in that stream.
TEST_F(RelayTest, StreamThatBreaksOffEndsForThePageWhereItIsPlain)
{
    enum Outcome { kFinalEvent, kLastChunkOnly, kCut };
    const struct {
        const char* name;
        std::string relayed;  // whole chunks, as the page gets them
        std::string rest;     // what the worker sent of the next chunk
        Outcome outcome;
    } cases[] = {
        {"JSON samples", kJsonSample + kJsonSample, "", kFinalEvent},
        {"binary samples", kBinarySample + kBinarySample, "", kFinalEvent},
        {"blanks ahead of the first record", chunk("      ") + kJsonSample, "", kFinalEvent},
        {"within a record", kJsonSample, "2d\r\n00002d{\"samples\":[{\"x", kFinalEvent},
        {"within a size line", kBinarySample, "1", kFinalEvent},
        {"a chunk extension", kJsonSample, "2d;name=x\r\n", kFinalEvent},
        {"blanks twice (the second counts as a record)", chunk("   ") + chunk("   "), "", kCut},
        {"after its final event", kJsonSample + plainRecord(R"({"done":{"event":"timeout"}})"), "", kLastChunkOnly},
        // Encrypted: the first record begins with the IV in the session's
        // encoding, so no final event that the page could read can follow.
        {"encrypted, Base16", chunk(" 51 58 51 58 51 58 51 58 51 58 51 58 51 58 51 58 30 30 30 30 32 64"), "",
         kCut},
        {"encrypted, Base64", chunk("//9RWFFYUVhRWFFYUVhRWFFYMDAwMDJkeyJzYW1w"), "", kCut},
        {"encrypted, binary", chunk(std::string("\x8f\x03\xd2\x11\x5a\xe7\x00\x9b\x41\xc3\x7e\x20\x66\xf1\x02\xab"
                                                "\x13\x9e\x47\x80\xb5\x2c",
                                                22)),
         "", kCut},
        {"encrypted, a later record", chunk(" 51 58 51 58 51 58 51 58 51 58 51 58 51 58 51 58 30 30") + kJsonSample,
         "", kCut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConnection page;
        ApiHttpServer api(page, &mLogger);
        ScriptedConnection worker;
        worker.addIncoming(kChunkedHead + c.relayed + c.rest, 7);
        EXPECT_FALSE(relayRequest(api, worker, mRequest, mBody)) << "the broken pipe is not kept";
        const std::string relayed = kChunkedHead + c.relayed;
        ASSERT_EQ(page.sent.substr(0, relayed.size()), relayed);
        const std::string ending = page.sent.substr(relayed.size());
        switch (c.outcome) {
        case kFinalEvent: {
            const ChunkedStream stream = parseChunked(page.sent);
            ASSERT_TRUE(stream.complete) << ending;
            EXPECT_EQ(chunkText(stream.chunks.back()), kBrokenOff);
            // One record of the stream, and the last chunk.
            EXPECT_EQ(ending, plainRecord(stream.chunks.back().substr(6)) + "0\r\n\r\n");
            break;
        }
        case kLastChunkOnly:
            EXPECT_EQ(ending, "0\r\n\r\n");
            break;
        case kCut:
            EXPECT_EQ(ending, "");
            break;
        }
    }
}

TEST_F(RelayTest, StreamThatBreaksOffBeforeItsFirstRecordGivesError6)
{
    for (const std::string& sent : {std::string(kChunkedHead), kChunkedHead + chunk("     ") + "2d\r\n0000"}) {
        ScriptedConnection page;
        ApiHttpServer api(page, &mLogger);
        ScriptedConnection worker;
        worker.addIncoming(sent);
        EXPECT_FALSE(relayRequest(api, worker, mRequest, mBody));
        EXPECT_EQ(page.sent.rfind("HTTP/1.0 500 Server Error\r\n", 0), 0u) << "only the error answer: " << page.sent;
        EXPECT_NE(page.sent.find(R"({"error":{"code":6,"message":"cannot read response body from worker"}})"),
                  std::string::npos)
            << page.sent;
    }
}

// The worker's answer counts toward the page's user's budget while it is
// held: one that would pass it is refused with the page's 503 before it is
// read (a stream that began is cut), and everything held is given back.
TEST_F(RelayTest, AnAnswerThatWouldPassThePagesBudgetIsRefused)
{
    constexpr size_t kBudget = 1024 * 1024;
    const std::string large = std::to_string(2 * kBudget);
    const std::string largeChunk = [] {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", 2 * kBudget);
        return std::string(size);
    }();
    const struct {
        const char* name;
        std::string answer;
        bool kept;
        const char* pageBegins;
    } cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: " + large + "\r\n\r\n{}", false, "HTTP/1.0 503 "},
        {"first chunk", kChunkedHead + largeChunk, false, "HTTP/1.0 503 "},
        {"a later chunk", kChunkedHead + chunk("{}") + largeChunk, false, kChunkedHead},
        {"within it", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true, "HTTP/1.1 200 OK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto budget = std::make_shared<de::quorvel::nubex::FixedByteBudget>(kBudget);
        ScriptedConnection page;
        page.setByteBudget(budget);
        ApiHttpServer api(page, &mLogger);
        ScriptedConnection worker;
        worker.addIncoming(c.answer);
        EXPECT_EQ(c.kept, relayRequest(api, worker, mRequest, mBody));
        EXPECT_EQ(page.sent.rfind(c.pageBegins, 0), 0u) << page.sent;
        EXPECT_EQ(0u, budget->held());
    }
}

}  // namespace
