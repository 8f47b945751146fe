// Request framing on a real connection: a head whose body cannot be framed
// without doubt is refused and its connection closed, so that no byte sent
// as a body is ever run as the next request; a client's "Connection: close"
// is honoured; a body over the limit gets its 413 before the close.
#include <gtest/gtest.h>

#include <string>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/test_client.h"

namespace {

// A whole request that must never run: its answer would be "{}".
const std::string kSmuggled = "POST /capture/stop HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";

struct FramingCase {
    const char* name;
    std::string fields;  // the field lines of the head, each ended by CRLF
    std::string body;    // what follows the head
};

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string lengthField(const std::string& value)
{
    return "Content-Length: " + value + "\r\n";
}

const std::string kChunked = "Transfer-Encoding: chunked\r\n";

// A table of cases, each against a server of its own.
template <typename Case>
class ServerTable : public ::testing::TestWithParam<Case> {
protected:
    TestServer mServer;
};

using BadFraming = ServerTable<FramingCase>;

TEST_P(BadFraming, IsRefusedAndTheConnectionCloses)
{
    const FramingCase& c = GetParam();
    TestClient client(mServer.port());
    ASSERT_TRUE(client.send("POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n" + c.body));
    const HttpAnswer answer = client.receive();
    EXPECT_EQ(answer.statusLine, "HTTP/1.0 400 Syntax Error");
    EXPECT_NE(answer.head.find("Connection: close\r\n"), std::string::npos) << answer.head;
    // Nothing more: the bytes behind the head were not run as a request.
    EXPECT_TRUE(client.closedByServer());
}

const std::string kSize = std::to_string(kSmuggled.size());

INSTANTIATE_TEST_SUITE_P(
    Api, BadFraming,
    ::testing::Values(
        FramingCase{"LengthWithPlus", lengthField("+" + kSize), kSmuggled},
        FramingCase{"LengthNegative", lengthField("-1"), kSmuggled},
        FramingCase{"LengthHex", lengthField("0x55"), kSmuggled},
        FramingCase{"LengthWithLetter", lengthField(kSize + "a"), kSmuggled},
        FramingCase{"LengthEmpty", lengthField(""), kSmuggled},
        FramingCase{"LengthExponent", lengthField("1e2"), kSmuggled},
        FramingCase{"LengthBeyond32Bits", lengthField("4294967296"), kSmuggled},
        FramingCase{"LengthFarBeyond32Bits", lengthField("99999999999"), kSmuggled},
        FramingCase{"LengthsThatDiffer", lengthField("0") + lengthField(kSize), kSmuggled},
        FramingCase{"LengthListThatDiffers", lengthField("0, " + kSize), kSmuggled},
        FramingCase{"LengthAndChunked", lengthField("0") + kChunked, kSmuggled},
        FramingCase{"ChunkedAndLength", kChunked + lengthField(kSize), kSmuggled},
        FramingCase{"EmptyChunkSize", kChunked, "\r\n" + kSmuggled},
        FramingCase{"ChunkSizeNotHex", kChunked, "2x\r\n{}\r\n0\r\n\r\n" + kSmuggled},
        FramingCase{"ChunkSizeOverflow", kChunked, "100000002\r\n{}\r\n0\r\n\r\n" + kSmuggled},
        FramingCase{"ChunkWithoutLineEnd", kChunked, "2\r\n{}0\r\n\r\n" + kSmuggled},
        // The next request's head is not a trailer section.
        FramingCase{"RequestAfterLastChunk", kChunked, "2\r\n{}\r\n0\r\n" + kSmuggled}),
    [](const auto& info) { return info.param.name; });

// The same value twice, as a list or in two fields, is one length.
TEST(Framing, RepeatedEqualLengthsAreOneLength)
{
    TestServer server;
    for (const std::string& fields : {lengthField("2, 2"), lengthField("2") + lengthField("2")}) {
        SCOPED_TRACE(fields);
        TestClient client(server.port());
        ASSERT_TRUE(client.send("POST /capture/stop HTTP/1.1\r\n" + fields + "\r\n{}" + kSmuggled));
        EXPECT_EQ(client.receive().body, "{}");
        EXPECT_EQ(client.receive().body, "{}");
    }
}

struct CloseCase {
    const char* name;
    std::string request;  // a whole request
    std::string body;     // the start of its answer's body
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

using ClientClose = ServerTable<CloseCase>;

// The answer says that the connection closes, and it does: a request sent
// behind it is not run.
TEST_P(ClientClose, AnswerCarriesCloseAndTheConnectionCloses)
{
    const CloseCase& c = GetParam();
    TestClient client(mServer.port());
    ASSERT_TRUE(client.send(c.request + kSmuggled));
    const HttpAnswer answer = client.receive();
    EXPECT_EQ(answer.statusLine.rfind("HTTP/1.1 ", 0), 0u) << answer.statusLine;
    EXPECT_EQ(answer.body.rfind(c.body, 0), 0u) << answer.body;
    EXPECT_NE(answer.head.find("Connection: close\r\n"), std::string::npos) << answer.head;
    EXPECT_TRUE(client.closedByServer());
}

INSTANTIATE_TEST_SUITE_P(
    Api, ClientClose,
    ::testing::Values(
        CloseCase{"Close", "POST /capture/start HTTP/1.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
                  R"({"start":)"},
        CloseCase{"CloseInOtherCase", "POST /capture/start HTTP/1.1\r\nConnection: CLOSE\r\nContent-Length: 2\r\n\r\n{}",
                  R"({"start":)"},
        CloseCase{"CloseInAList",
                  "POST /capture/start HTTP/1.1\r\nConnection: keep-alive , close\r\nContent-Length: 2\r\n\r\n{}",
                  R"({"start":)"},
        CloseCase{"CloseOnAnError", "POST /capture HTTP/1.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
                  R"({"error":{"code":2,)"},
        CloseCase{"CloseOnOptions", "OPTIONS /capture HTTP/1.1\r\nConnection: close\r\n\r\n", ""}),
    [](const auto& info) { return info.param.name; });

TEST(Framing, ConnectionFieldWithoutCloseKeepsTheConnection)
{
    TestServer server;
    TestClient client(server.port());
    ASSERT_TRUE(client.send("POST /capture/stop HTTP/1.1\r\nConnection: keep-alive, closed\r\nContent-Length: 2\r\n\r\n{}" +
                            kSmuggled));
    const HttpAnswer answer = client.receive();
    EXPECT_EQ(answer.head.find("Connection:"), std::string::npos) << answer.head;
    EXPECT_EQ(client.receive().body, "{}");
}

// A streamed answer says so in its head as well, and the connection ends
// with the stream.
TEST(Framing, StreamedCaptureHonoursClose)
{
    TestServer server;
    StreamClient client(server.port());
    ASSERT_EQ(client.post("/capture/start", "{}"), R"({"start":{"version":[1,0]}})");
    ASSERT_EQ(client.post("/capture", R"({"action":"select","dev":0})").rfind("{\"select\":", 0), 0u);
    // A second without a sample after the mock device's last one ends the
    // capture.
    ASSERT_TRUE(client.sendPost("/capture", R"({"action":"capture","sampleFormat":"json","timeout":1000})",
                                "Connection: close\r\n"));
    ASSERT_TRUE(client.sendBytes(kSmuggled));
    const ChunkedStream stream = client.readStream();
    ASSERT_TRUE(stream.complete);
    EXPECT_NE(stream.head.find("Connection: close\r\n"), std::string::npos) << stream.head;
    EXPECT_EQ(client.readAnswer(), "");
}

// A body over the limit, sent whole by a client that reads the answer only
// afterwards: the 413 arrives, and the connection ends without a reset.
TEST(Framing, BodyOverTheLimitGetsItsAnswerBeforeTheClose)
{
    const size_t limit = 16 * 1024 * 1024;
    std::string chunks;
    for (size_t sent = 0; sent <= limit; sent += 1 << 20)
        chunks += "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
    const std::string requests[] = {
        "POST /capture HTTP/1.1\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n" +
            std::string(limit + 1, ' '),
        "POST /capture HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n",
    };
    TestServer server;
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, request.find("\r\n\r\n")));
        TestClient client(server.port());
        EXPECT_TRUE(client.send(request));
        const HttpAnswer answer = client.receive();
        EXPECT_EQ(answer.statusLine, "HTTP/1.0 413 Request Entity Too Large");
        EXPECT_EQ(answer.body, "Request Entity Too Large\r\n");
        EXPECT_TRUE(client.closedByServer());
    }
}

}  // namespace
