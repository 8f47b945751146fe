/*
 * Drives the message reader and writer without a network: a ScriptedConnection hands out prepared
 * bytes in pieces of a chosen size and records what is sent. A message is read head first, by
 * readRequest or readResponse, and then by readBody, which depends on the state the head left
 * behind and appends to the caller's vector. The tables cover framing, limits and malformed input;
 * the single tests cover state across calls, where the bytes are stored, and the charge that kept
 * bodies make on a byte budget. Subclasses that collect log texts let the tests check why a
 * message was refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/http/http_client.h"
#include "foundation/http/http_server.h"
#include "foundation/http/http_status.h"
#include "foundation/net/scripted_connection.h"

namespace de::quorvel::nubex {
namespace {

using testing::ScriptedConnection;

// An HTTPServer that keeps its log texts.
class LoggingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    // The text is copied into a string, so it may end with the call.
    void log(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

// One request read from a script: its head, then its body with readAll.
struct RequestCase {
    const char* name;
    std::string input;
    size_t stepSize;  // bytes per receive: split heads and bodies across refills
    size_t maxSize;
    // In the tables 0 is success, 1 a message refused as bad, and 2 a connection that ended too
    // early.
    int requestResult;
    // Not looked at when the head is already refused, as no body is read then.
    int bodyResult;
    std::string body;
    int status;        // error status after a failed body
    const char* text;  // the log text, or ""
};

// Makes GoogleTest print the case name instead of the object's bytes.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestTable : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTable, ReadsHeadAndBody)
{
    const RequestCase& c = GetParam();
    ScriptedConnection connection;
    // The same input may come whole or a byte at a time. A small step puts refills in the middle
    // of size lines and line ends, where a reader that expects a token in one piece would fail.
    connection.addIncoming(c.input, c.stepSize);
    LoggingServer server(connection);
    ASSERT_EQ(c.requestResult, server.readRequest());
    if (c.requestResult == kHttpOk) {
        std::vector<unsigned char> body;
        EXPECT_EQ(c.bodyResult, server.readBody(&body, c.maxSize, true));
        // Compared after failures as well: what arrived before the error stays in the vector, such
        // as "hel" from a body cut short.
        EXPECT_EQ(c.body, std::string(body.begin(), body.end()));
        // The error status belongs to a refused message. After a lost connection nobody is left to
        // answer, so it is not compared.
        if (c.bodyResult == kHttpBadMessage) {
            EXPECT_EQ(c.status, server.getErrorStatus());
        }
    }
    if (*c.text != '\0') {
        // Exactly one text: a refusal must not be logged twice on its way out. Rows with an empty
        // text require that nothing is logged at all.
        ASSERT_EQ(1u, server.texts.size());
        EXPECT_EQ(c.text, server.texts[0]);
    } else {
        EXPECT_TRUE(server.texts.empty());
    }
}

// Stops after a complete field line and without the empty line, so a case can add fields and must
// end the head itself.
const std::string kPost = "POST /capture HTTP/1.1\r\nHost: x\r\n";

// Some numbers are picked to expose wrapping. 4294967301 is 2^32 + 5 and would wrap to 5, the
// length of "hello"; the nine-digit chunk size is 2^32 and would wrap to 0, the mark of the last
// chunk. In ChunkedOverLimit the 5 bytes fit the limit of 10, but 6 more make 11, so "hello" is
// kept and the second chunk refused. In ChunkedBigChunkOverManyRefills, 2710 is hexadecimal for
// 10000. LengthsAlike shows that repeated lengths pass as long as all of them agree.
INSTANTIATE_TEST_SUITE_P(
    Reader, RequestTable,
    ::testing::Values(
        RequestCase{"ContentLength", kPost + "Content-Length: 5\r\n\r\nhello", 4096, 100, 0, 0, "hello", 0, ""},
        RequestCase{"ContentLengthByteByByte", kPost + "Content-Length: 5\r\n\r\nhello", 1, 100, 0, 0, "hello", 0,
                    ""},
        RequestCase{"ContentLengthZero", kPost + "Content-Length: 0\r\n\r\n", 4096, 0, 0, 0, "", 0, ""},
        RequestCase{"TruncatedBody", kPost + "Content-Length: 10\r\n\r\nhel", 4096, 100, 0, 2, "hel", 0, ""},
        RequestCase{"LengthOverLimit", kPost + "Content-Length: 20\r\n\r\n", 4096, 10, 0, 1, "", 413, ""},
        RequestCase{"LengthWithSign", kPost + "Content-Length: -1\r\n\r\n", 4096, 100, 0, 1, "", 400, ""},
        RequestCase{"LengthPlusSign", kPost + "Content-Length: +5\r\n\r\nhello", 4096, 100, 0, 1, "", 400, ""},
        RequestCase{"LengthBeyond32Bits", kPost + "Content-Length: 4294967301\r\n\r\nhello", 4096, 100, 0, 1, "",
                    400, ""},
        RequestCase{"LengthEmpty", kPost + "Content-Length: \r\n\r\nhello", 4096, 100, 0, 1, "", 400, ""},
        RequestCase{"LengthsThatDiffer", kPost + "Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello", 4096, 100,
                    0, 1, "", 400, ""},
        RequestCase{"LengthListThatDiffers", kPost + "Content-Length: 5, 6\r\n\r\nhello", 4096, 100, 0, 1, "", 400,
                    ""},
        RequestCase{"LengthsAlike", kPost + "Content-Length: 5 ,5\r\ncontent-length: 5\r\n\r\nhello", 4096, 100, 0,
                    0, "hello", 0, ""},
        RequestCase{"LengthListWithEmptyElement", kPost + "Content-Length: 5,\r\n\r\nhello", 4096, 100, 0, 1, "",
                    400, ""},
        RequestCase{"ChunkedTwice",
                    kPost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 4096, 100,
                    0, 1, "", 501, ""},
        RequestCase{"LengthAndChunked",
                    kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 4096,
                    100, 0, 1, "", 400, ""},
        RequestCase{"ChunkedCapital", kPost + "Transfer-Encoding: Chunked\r\n\r\n", 4096, 100, 0, 1, "", 501, ""},
        RequestCase{"ChunkedSpace", kPost + "Transfer-Encoding: chunked \r\n\r\n", 4096, 100, 0, 1, "", 501, ""},
        RequestCase{"Chunked", kPost + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                    4096, 100, 0, 0, "hello world", 0, ""},
        RequestCase{"ChunkedSplitAcrossRefills",
                    kPost + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n",
                    3, 100, 0, 0, "hello world", 0, ""},
        RequestCase{"ChunkedByteByByte",
                    kPost + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 1,
                    100, 0, 0, "hello world", 0, ""},
        RequestCase{"ChunkedBareLF", kPost + "Transfer-Encoding: chunked\r\n\r\nA\nabcdefghij\n0\n\n", 4096, 100, 0,
                    0, "abcdefghij", 0, ""},
        RequestCase{"ChunkedBigChunkOverManyRefills",
                    kPost + "Transfer-Encoding: chunked\r\n\r\n2710\r\n" + std::string(10000, 'k') + "\r\n0\r\n\r\n",
                    1000, 20000, 0, 0, std::string(10000, 'k'), 0, ""},
        RequestCase{"ChunkSizeNineDigits", kPost + "Transfer-Encoding: chunked\r\n\r\n100000000\r\n", 4096, 100, 0,
                    1, "", 400, "invalid chunk size"},
        RequestCase{"ChunkSizeNotHex", kPost + "Transfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n", 4096,
                    100, 0, 1, "", 400, "invalid chunk size"},
        RequestCase{"ChunkSizeEmpty", kPost + "Transfer-Encoding: chunked\r\n\r\n\r\nGET / HTTP/1.1\r\n\r\n", 4096,
                    100, 0, 1, "", 400, "invalid chunk size"},
        RequestCase{"ChunkSizeOnlyExtension", kPost + "Transfer-Encoding: chunked\r\n\r\n;x=1\r\n\r\n", 4096, 100,
                    0, 1, "", 400, "invalid chunk size"},
        RequestCase{"TrailerThatIsNoField",
                    kPost + "Transfer-Encoding: chunked\r\n\r\n0\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", 4096, 100, 0,
                    1, "", 400, "missing colon in header field"},
        RequestCase{"ChunkSizeCRWithoutLF", kPost + "Transfer-Encoding: chunked\r\n\r\n5\rhello\r\n0\r\n\r\n", 4096,
                    100, 0, 1, "", 400, "invalid chunk size"},
        RequestCase{"ChunkWithoutLineEnd", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloX0\r\n\r\n", 4096,
                    100, 0, 1, "hello", 400, "invalid chunk end"},
        RequestCase{"ChunkedOverLimit", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n",
                    4096, 10, 0, 1, "hello", 413, ""},
        RequestCase{"ChunkedTruncated", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", 4096, 100, 0, 2, "hel",
                    0, ""},
        RequestCase{"EndlessChunkExtension",
                    kPost + "Transfer-Encoding: chunked\r\n\r\n5;" + std::string(20000, 'e') + "\r\n", 4096, 100, 0,
                    1, "", 400, "chunk size line too long"},
        RequestCase{"BodyToEnd", "POST / HTTP/1.0\r\n\r\nall of it", 4, 100, 0, 0, "all of it", 0, ""},
        // No more than one byte beyond the limit is taken in to refuse it.
        RequestCase{"BodyToEndOverLimit", "POST / HTTP/1.0\r\n\r\nall of it", 4096, 5, 0, 1, "all of", 413, ""},
        RequestCase{"Folding", kPost + "X-F: a\r\n  b\r\nContent-Length: 0\r\n\r\n", 4096, 0, 0, 0, "", 0, ""},
        RequestCase{"SpaceBeforeColon", kPost + "Bad : x\r\n\r\n", 4096, 0, 1, 0, "", 0,
                    "missing colon in header field"},
        RequestCase{"NoColon", kPost + "Bad\r\n\r\n", 4096, 0, 1, 0, "", 0, "missing colon in header field"},
        RequestCase{"NulInHead", kPost + std::string("X: a\0b\r\n\r\n", 10), 4096, 0, 1, 0, "", 0,
                    "header contains invalid character"},
        RequestCase{"EndlessHeaderLine", kPost + "X: " + std::string(20000, 'a') + "\r\n\r\n", 4096, 0, 1, 0, "",
                    0, "header line too long"},
        RequestCase{"EndlessFolding", kPost + "X: a\r\n" + [] {
            std::string lines;
            // 2000 lines of 25 bytes make 50000 bytes in one folded field. No single line is long,
            // so the refusal must come from the joined length.
            for (int i = 0; i < 2000; ++i) {
                lines += " continued line of text\r\n";
            }
            return lines;
        }() + "\r\n", 4096, 0, 1, 0, "", 0, "header line too long"},
        RequestCase{"TooManyFields", "GET / HTTP/1.1\r\n" + [] {
            std::string lines;
            // Each of these fields is short and well formed, so only their number can be the
            // reason for the refusal.
            for (int i = 0; i < 200; ++i) {
                lines += "X-" + std::to_string(i) + ": v\r\n";
            }
            return lines;
        }() + "\r\n", 4096, 0, 1, 0, "", 0, "too many header fields"},
        RequestCase{"HeadCutShort", kPost + "X-Half: ab", 4096, 0, 2, 0, "", 0, ""},
        RequestCase{"EmptyLinesFirst", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 4096, 0, 0, 0, "", 0, ""},
        RequestCase{"EndlessEmptyLines", std::string(1000, '\n') + "GET / HTTP/1.1\r\n\r\n", 4096, 0, 1, 0, "", 0,
                    "too many empty lines before request"},
        RequestCase{"LeadingSpace", " GET / HTTP/1.1\r\n\r\n", 4096, 0, 1, 0, "", 0,
                    "header starts with continuation line"},
        RequestCase{"NoWhitespaceAfterURI", "GET /capture\r\n\r\n", 4096, 0, 1, 0, "", 0, "no whitespace after URI"},
        RequestCase{"LowerCaseMethod", "get / HTTP/1.1\r\n\r\n", 4096, 0, 1, 0, "", 0, "invalid request method"},
        RequestCase{"Garbage", "\x16\x03\x01\x02\x05\x01\x07\x01\xfc\x03\x03\r\n\r\n", 4096, 0, 1, 0, "", 0,
                    "invalid request method"},
        RequestCase{"Http09", "GET /\r\n", 4096, 0, 1, 0, "", 0, "no whitespace after URI"}),
    [](const auto& info) { return info.param.name; });

struct VersionCase {
    const char* version;
    int result;
    const char* text;
};

TEST(HTTPClientServerBase, ParseVersion)
{
    // The prefix may be missing, and space behind the number is accepted. Two refusals are told
    // apart: "unsupported" is for a well-formed version other than 1.0 and 1.1, "invalid" for text
    // that is not a version. "HTTP/1.10" must not pass as 1.1 with something behind it, and the
    // prefix has to be in capitals.
    const VersionCase cases[] = {
        {"HTTP/1.1", 0, ""},
        {"1.0", 0, ""},
        {"HTTP/1.0 ", 0, ""},
        {"HTTP/1.0\t\r", 0, ""},
        {"HTTP/2.0", 1, "unsupported HTTP version"},
        {"HTTP/1.2", 1, "unsupported HTTP version"},
        {"HTTP/0.9", 1, "unsupported HTTP version"},
        {"HTTP/1.10", 1, "invalid HTTP version"},
        {"HTTP/1", 1, "invalid HTTP version"},
        {"http/1.1", 1, "invalid HTTP version"},
        {"", 1, "invalid HTTP version"},
    };
    for (const auto& c : cases) {
        ScriptedConnection connection;
        LoggingServer server(connection);
        // parseVersion is called directly, so the connection needs no script.
        EXPECT_EQ(c.result, server.parseVersion(c.version)) << c.version;
        if (c.result != 0) {
            // Comparing the whole list also checks that only one text was logged.
            EXPECT_EQ(std::vector<std::string>{c.text}, server.texts) << c.version;
        }
    }
}

TEST(HTTPServer, RequestLineParts)
{
    ScriptedConnection connection;
    // The first request packs odd but accepted forms: no space between method and URI, a field
    // folded over two lines, and a field with an empty name. The second has a version that is
    // refused.
    connection.addIncoming("GET/x HTTP/1.1\r\nA: 1\r\n  2\r\n:empty\r\n\r\nPOST /y HTTP/1.2\r\n\r\n");
    LoggingServer server(connection);
    ASSERT_EQ(kHttpOk, server.readRequest());
    const HTTPRequestHeader& head = server.getRequestHeader();
    EXPECT_EQ("GET", head.getMethod());
    EXPECT_EQ("/x", head.getURI());
    EXPECT_EQ("HTTP/1.1", head.getVersion());
    // The line is kept as it came, without the space that the method and URI lacked.
    EXPECT_EQ("GET/x HTTP/1.1", server.getRequestLine());
    ASSERT_EQ(2u, head.getFields().getFieldCount());
    // Folding removes only the line break: "1" and the continuation's two spaces and "2" join to
    // "1  2".
    EXPECT_EQ("1  2", head.getFields().getFieldvalue(0));
    EXPECT_EQ("", head.getFields().getFieldname(1));
    EXPECT_EQ("empty", head.getFields().getFieldvalue(1));
    // A body never asked for is not skipped; HTTP/1.2 is refused but the head
    // already holds its parts.
    EXPECT_EQ(kHttpBadMessage, server.readRequest());
    EXPECT_EQ("POST", server.getRequestHeader().getMethod());
    EXPECT_EQ("/y", server.getRequestHeader().getURI());
    EXPECT_EQ("HTTP/1.2", server.getRequestHeader().getVersion());
    EXPECT_EQ(400, server.getErrorStatus());
    EXPECT_STREQ("Syntax error", server.getErrorReason());
}

// Follows the body state through a sequence of calls: none before a head, partial while bytes are
// outstanding, finished and staying so, and gone after a failure.
TEST(HTTPServer, BodyStatesAcrossCalls)
{
    ScriptedConnection connection;
    connection.addIncoming(kPost + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\n\r\n" + kPost +
                           "Content-Length: 6\r\n\r\nab");
    // A receive that reports the time-out and yet delivers two bytes, so the input has to keep
    // them although the call fails.
    connection.addReceive(kIoTimeout, "cd");
    LoggingServer server(connection);
    std::vector<unsigned char> body;
    EXPECT_EQ(kHttpNoHead, server.readBody(&body, 100, true));
    ASSERT_EQ(kHttpOk, server.readRequest());
    // With readAll false the call returns once it has some bytes. "hello" is delivered, but the
    // last chunk is not yet read, so the body still counts as partial.
    EXPECT_EQ(kHttpBodyPartial, server.readBody(&body, 100, false));
    EXPECT_EQ("hello", std::string(body.begin(), body.end()));
    // This call takes in the last chunk and adds no bytes. The one after it finds the body
    // finished and says so again, without touching the next request.
    EXPECT_EQ(kHttpOk, server.readBody(&body, 100, false));
    EXPECT_EQ(kHttpOk, server.readBody(&body, 100, false));
    EXPECT_EQ(5u, body.size());
    ASSERT_EQ(kHttpOk, server.readRequest());
    // readBody appends, so without this the second body would land behind "hello".
    body.clear();
    // Two of the six promised bytes are there; the next call runs into the scripted time-out.
    EXPECT_EQ(kHttpBodyPartial, server.readBody(&body, 100, false));
    EXPECT_EQ("ab", std::string(body.begin(), body.end()));
    // The trickle time-out strikes with the body incomplete: a connection
    // failure, and the body state is gone. The bytes that came with the
    // time-out stay buffered in the input connection.
    EXPECT_EQ(kHttpConnectionFailed, server.readBody(&body, 100, true));
    EXPECT_EQ("ab", std::string(body.begin(), body.end()));
    // The 'c' was not lost with the failed call; it is still the next octet of the input.
    EXPECT_EQ('c', server.getInputConnection().recvOctet());
    // After the failure the body cannot be resumed: a new head is needed first.
    EXPECT_EQ(kHttpNoHead, server.readBody(&body, 100, true));
}

TEST(HTTPServer, BodyBufferGrowsWithTheBytesThatArrive)
{
    // A head that promises the whole limit, followed by a few bytes only:
    // the room held ahead of the bytes is bounded (1 MiB), not what the
    // head promises.
    const size_t limit = 16 * 1024 * 1024;
    // Both ways of reading are tried, since either could reserve the promised length up front.
    for (bool readAll : {true, false}) {
        ScriptedConnection connection;
        connection.addIncoming(kPost + "Content-Length: " + std::to_string(limit) + "\r\n\r\n0123456789");
        // The script must end the wait in a way that fits the mode: a closed peer when the whole
        // body is wanted, a time-out when a part will do.
        connection.addReceive(readAll ? kIoPeerClosed : kIoTimeout);
        LoggingServer server(connection);
        ASSERT_EQ(kHttpOk, server.readRequest());
        std::vector<unsigned char> body;
        // The result is ignored, as the body cannot become complete; what counts is the bytes kept
        // and the room taken for them.
        server.readBody(&body, limit, readAll);
        EXPECT_EQ("0123456789", std::string(body.begin(), body.end()));
        EXPECT_LE(body.capacity(), 1024u * 1024) << "readAll " << readAll;
    }
    // A body that does arrive whole still fits into one vector.
    const std::string big(3 * 1024 * 1024 + 17, 'b');
    ScriptedConnection connection;
    connection.addIncoming(kPost + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, 65536);
    LoggingServer server(connection);
    ASSERT_EQ(kHttpOk, server.readRequest());
    std::vector<unsigned char> body;
    ASSERT_EQ(kHttpOk, server.readBody(&body, limit, true));
    EXPECT_TRUE(std::string(body.begin(), body.end()) == big);
}

// A connection that notes where each receive put its bytes.
class WhereReceived : public ScriptedConnection {
public:
    int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override
    {
        // The base call comes first because lengthDone is known only afterwards.
        const int result = ScriptedConnection::recvSomeOctets(buffer, length, lengthDone, timeoutMs);
        pieces.emplace_back(static_cast<const unsigned char*>(buffer), lengthDone);
        return result;
    }
    // The bytes received straight into [begin, end).
    size_t bytesWithin(const unsigned char* begin, const unsigned char* end) const
    {
        size_t count = 0;
        for (const auto& [at, length] : pieces) {
            // Only a piece that lies wholly inside the range counts. The noted pointers are
            // compared and never read through, since the buffer they point to may be gone by then.
            count += at >= begin && at + length <= end ? length : 0;
        }
        return count;
    }

    std::vector<std::pair<const unsigned char*, size_t>> pieces;
};

// A body whose length is known ahead (by Content-Length, or a chunk's size)
// is received straight into the vector it ends in, never into memory of the
// reader's own and copied from there: all of it but what came in with the
// head.
TEST(HTTPServer, BodiesOfKnownLengthAreReceivedIntoTheirFinalStorage)
{
    const std::string data(1024 * 1024, 'd');
    char size[16];
    // The size line for the row with one chunk: 1 MiB is 100000 in hexadecimal.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    const struct {
        const char* name;
        std::string request;
    } table[] = {
        {"length", kPost + "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data},
        {"one chunk", kPost + "Transfer-Encoding: chunked\r\n\r\n" + size + data + "\r\n0\r\n\r\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        WhereReceived connection;
        connection.addIncoming(row.request, 65536);
        LoggingServer server(connection);
        ASSERT_EQ(kHttpOk, server.readRequest());
        std::vector<unsigned char> body;
        ASSERT_EQ(kHttpOk, server.readBody(&body, 16 * 1024 * 1024, true));
        ASSERT_TRUE(std::string(body.begin(), body.end()) == data);
        // At most one buffer of the body can have come in with the head, so all but kBufferSize
        // bytes must have gone straight to the vector: 1048576 - 4096 = 1044480. It must be
        // checked while body is unchanged, as growing it would move the storage.
        EXPECT_GE(connection.bytesWithin(body.data(), body.data() + body.size()),
                  data.size() - HTTPClientServerBase::kBufferSize);
        // The vector has no spare room, so the known length was used to size it exactly, for a
        // single chunk too.
        EXPECT_EQ(data.size(), body.capacity());
    }
}

// Bodies are appended behind what the vector holds, in the order they came:
// by length across many receives, and by chunks of sizes that do not fill
// the reader's blocks evenly.
TEST(HTTPServer, BodiesAppendInOrder)
{
    std::string chunked;
    // The vector starts with these four bytes, and readBody must leave them in front.
    std::string expected = "held";
    for (int i = 0; i < 300; ++i) {
        // The sizes run 1, 38, 75 and so on up to 4996 and then start over at a shifted value, so
        // the chunk borders fall at ever new places in a block. The letter changes with each
        // chunk, which makes a wrong order visible.
        const std::string data(1 + (i * 37) % 5000, static_cast<char>('a' + i % 26));
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        chunked += size + data + "\r\n";
        expected += data;
    }
    std::string byLength(2 * 1024 * 1024 + 5, 'x');
    // Puts a digit every 4093 bytes. That distance does not line up with blocks whose size is a
    // power of two, so a block put in the wrong place moves digits and fails the comparison.
    for (size_t i = 0; i < byLength.size(); i += 4093) {
        byLength[i] = static_cast<char>('0' + i % 10);
    }
    ScriptedConnection connection;
    // Both requests share one script in steps of 3000 bytes, so the second head can arrive in the
    // same receive as the end of the first body.
    connection.addIncoming(kPost + "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n" + kPost +
                               "Content-Length: " + std::to_string(byLength.size()) + "\r\n\r\n" + byLength,
                           3000);
    LoggingServer server(connection);
    ASSERT_EQ(kHttpOk, server.readRequest());
    std::vector<unsigned char> body{'h', 'e', 'l', 'd'};
    ASSERT_EQ(kHttpOk, server.readBody(&body, 16 * 1024 * 1024, true));
    EXPECT_TRUE(std::string(body.begin(), body.end()) == expected);
    ASSERT_EQ(kHttpOk, server.readRequest());
    // Puts the vector back to the same four bytes for the body sent by length.
    body.assign({'h', 'e', 'l', 'd'});
    ASSERT_EQ(kHttpOk, server.readBody(&body, 16 * 1024 * 1024, true));
    // The plain comparison avoids printing megabytes when it fails.
    EXPECT_TRUE(std::string(body.begin(), body.end()) == "held" + byLength);
}

TEST(HTTPServer, DiscardedBodiesCountAgainstTheLimit)
{
    ScriptedConnection connection;
    connection.addIncoming(kPost + "Transfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n" +
                           kPost + "Content-Length: 3\r\n\r\nabc");
    LoggingServer server(connection);
    ASSERT_EQ(kHttpOk, server.readRequest());
    // A null vector means that the body is read and dropped. The limit still holds: the first 8
    // bytes fit into 10, the second 8 would make 16.
    EXPECT_EQ(kHttpBadMessage, server.readBody(nullptr, 10, true));
    EXPECT_EQ(413, server.getErrorStatus());
    EXPECT_STREQ("Request Entity Too Large", server.getErrorReason());

    ScriptedConnection second;
    second.addIncoming(kPost + "Content-Length: 3\r\n\r\nabc" + kPost + "\r\n");
    LoggingServer next(second);
    ASSERT_EQ(kHttpOk, next.readRequest());
    // Here the 3 bytes are within the limit and are read to the end, which leaves the connection
    // right at the next request.
    EXPECT_EQ(kHttpOk, next.readBody(nullptr, 10, true));
    ASSERT_EQ(kHttpOk, next.readRequest());
    EXPECT_EQ("/capture", next.getRequestHeader().getURI());
}

// After a body refused as too large, its rest is read and dropped up to a
// bound, and the next request starts behind it.
TEST(HTTPServer, RefusedBodyIsDiscardedUpToTheBound)
{
    struct Case {
        const char* name;
        std::string framing;  // the body's field line and the body
        size_t discardBound;
        int discarded;
    };
    // The bound counts body bytes still to be dropped, not those already read. In
    // ChunkRefusedLater "hello" fits the limit of 10 and the next chunk would make 11; what is
    // left is 6 + 6 = 12 bytes, just the bound. The same chunks with a bound of 11 fail. The chunk
    // size 14 is hexadecimal for 20, so that row matches the one sent by length.
    const Case cases[] = {
        {"Length", "Content-Length: 20\r\n\r\n" + std::string(20, 'x'), 20, kHttpOk},
        {"LengthOverTheBound", "Content-Length: 20\r\n\r\n" + std::string(20, 'x'), 19, kHttpBadMessage},
        {"ChunkRefusedFirst", "Transfer-Encoding: chunked\r\n\r\n14\r\n" + std::string(20, 'x') + "\r\n0\r\n\r\n", 20,
         kHttpOk},
        {"ChunkRefusedLater",
         "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n6\r\n again\r\n0\r\nT: 1\r\n\r\n", 12,
         kHttpOk},
        {"ChunksOverTheBound", "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n6\r\n again\r\n0\r\n\r\n",
         11, kHttpBadMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConnection connection;
        // Steps of 7 bytes split size lines and chunk ends, so the discarding has to work across
        // refills too.
        connection.addIncoming(kPost + c.framing + "GET /next HTTP/1.1\r\n\r\n", 7);
        LoggingServer server(connection);
        // Before any body was refused there is nothing to discard.
        EXPECT_EQ(kHttpNoHead, server.discardRefusedBody(100));
        ASSERT_EQ(kHttpOk, server.readRequest());
        std::vector<unsigned char> body;
        ASSERT_EQ(kHttpBadMessage, server.readBody(&body, 10, true));
        EXPECT_EQ(413, server.getErrorStatus());
        // A refused body cannot be read on, not even with the same limit; only discardRefusedBody
        // knows how to continue.
        EXPECT_EQ(kHttpNoHead, server.readBody(&body, 10, true));
        EXPECT_EQ(c.discarded, server.discardRefusedBody(c.discardBound));
        // The connection stands at a message border only if everything was dropped. Past the bound
        // it is somewhere inside the body, and reading a head there would take body bytes for a
        // request.
        if (c.discarded == kHttpOk) {
            ASSERT_EQ(kHttpOk, server.readRequest());
            EXPECT_EQ("/next", server.getRequestHeader().getURI());
        }
    }
}

// A body kept is charged to the connection's budget before its bytes are
// read; one that would pass the budget is refused at once (503) and read no
// further. Whatever the way out, the charge goes back with the reader.
struct BudgetCase {
    const char* name;
    std::string input;
    int bodyResult;
    int status;           // after a refused body
    // A body that fails halfway keeps its charge until the next message or the end of the reader,
    // so this can be above 0 after a failure.
    size_t heldAfter;     // charged after readBody
    size_t unreadAfter;   // body bytes still on the connection
};

void PrintTo(const BudgetCase& c, std::ostream* os)
{
    *os << c.name;
}

class BudgetTable : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetTable, KeptBodiesChargeTheConnectionsBudget)
{
    const BudgetCase& c = GetParam();
    // The budget of 10 is far below the limit of 100 given to readBody, so a refusal here can come
    // only from the budget.
    const auto budget = std::make_shared<FixedByteBudget>(10);
    ScriptedConnection connection;
    connection.setByteBudget(budget);
    // The head comes as one piece and the body byte by byte. The reader therefore cannot take in
    // body bytes along with the head, and what is left in the script shows exactly how far it
    // read.
    connection.addIncoming(c.input.substr(0, c.input.find("\r\n\r\n") + 4));
    connection.addIncoming(c.input.substr(c.input.find("\r\n\r\n") + 4), 1);
    {
        // The block ends the server's life before the last check, which expects its charge to be
        // returned.
        LoggingServer server(connection);
        ASSERT_EQ(kHttpOk, server.readRequest());
        std::vector<unsigned char> body;
        EXPECT_EQ(c.bodyResult, server.readBody(&body, 100, true));
        if (c.bodyResult == kHttpBadMessage) {
            EXPECT_EQ(c.status, server.getErrorStatus());
        }
        EXPECT_EQ(c.heldAfter, budget->held());
        size_t unread = 0;
        // Adds up what the script still holds, which is what the reader never asked for.
        for (const ScriptedConnection::Step& step : connection.receives) {
            unread += step.data.size();
        }
        EXPECT_EQ(c.unreadAfter, unread);
    }
    EXPECT_EQ(0u, budget->held());
}

// LengthPast promises 11 bytes and is refused with all 11 unread. EndedMidBody is charged its full
// 8 although only 3 arrive. In ChunkPast the first chunk takes 6, and the second would make 11;
// its size line has been read by then, so 12 bytes remain: "ghijk" with its line end (7) and the
// closing "0\r\n\r\n" (5).
INSTANTIATE_TEST_SUITE_P(
    Reader, BudgetTable,
    ::testing::Values(
        BudgetCase{"LengthWithin", kPost + "Content-Length: 5\r\n\r\nhello", kHttpOk, 0, 5, 0},
        BudgetCase{"LengthPast", kPost + "Content-Length: 11\r\n\r\nhello world", kHttpBadMessage, 503, 0, 11},
        BudgetCase{"EndedMidBody", kPost + "Content-Length: 8\r\n\r\nhel", kHttpConnectionFailed, 0, 8, 0},
        BudgetCase{"ChunksWithin", kPost + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", kHttpOk,
                   0, 4, 0},
        BudgetCase{"ChunkPast", kPost + "Transfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n5\r\nghijk\r\n0\r\n\r\n",
                   kHttpBadMessage, 503, 6, 12}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

// A body kept is charged by the room it holds, not only by its bytes: a
// body that grows as it comes (chunk by chunk, or up to the connection's
// end) doubles its room, and its charge covers that room while it is kept;
// a body whose room would pass the budget is refused, 503.
TEST(HTTPServer, BodyChargeCoversTheRoomTheBodyHolds)
{
    const std::string chunk(300, 'c');
    // 12c is hexadecimal for 300, so the three chunks make 900 bytes, the same as the row sent by
    // length.
    const std::string chunks = "12c\r\n" + chunk + "\r\n12c\r\n" + chunk + "\r\n12c\r\n" + chunk + "\r\n0\r\n\r\n";
    // Larger than one receive of 65536 bytes, so the body has to grow several times without its
    // end being known.
    const std::string toEnd(200 * 1024, 'e');
    const struct {
        const char* name;
        std::string request;
        std::string body;
    } table[] = {
        {"length", kPost + "Content-Length: 900\r\n\r\n" + std::string(900, 'l'), std::string(900, 'l')},
        {"chunks", kPost + "Transfer-Encoding: chunked\r\n\r\n" + chunks, chunk + chunk + chunk},
        {"up to the end", "POST /capture HTTP/1.0\r\n\r\n" + toEnd, toEnd},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // One budget with plenty of room, and one that equals the body's size. The second is
        // enough for the bytes but not for any spare room from doubling.
        for (const size_t limit : {size_t{1} << 20, row.body.size()}) {
            SCOPED_TRACE(limit);
            const auto budget = std::make_shared<FixedByteBudget>(limit);
            ScriptedConnection connection;
            connection.setByteBudget(budget);
            connection.addIncoming(row.request, 65536);
            // The close is what ends the body in the last row; the other two rows are complete
            // before they reach it.
            connection.addReceive(kIoPeerClosed);
            LoggingServer server(connection);
            ASSERT_EQ(kHttpOk, server.readRequest());
            std::vector<unsigned char> body;
            const int result = server.readBody(&body, 1 << 20, true);
            if (result == kHttpOk) {
                EXPECT_TRUE(std::string(body.begin(), body.end()) == row.body);
                // capacity() and not size(): the charge has to cover spare room as well.
                EXPECT_GE(budget->held(), body.capacity());
            } else {
                // Only a budget that the bytes fill leaves no room to grow.
                EXPECT_EQ(row.body.size(), limit);
                EXPECT_EQ(kHttpBadMessage, result);
                EXPECT_EQ(kHttpStatusServiceUnavailable, server.getErrorStatus());
                // Even when refused, the vector must not have grown past what the budget allows.
                EXPECT_LE(body.capacity(), limit);
            }
        }
    }
}

// Three bodies on a budget of 10 show the ways a charge is returned. Two charges of 6 would make
// 12, so the second body can be read only if the first one's charge is really gone.
TEST(HTTPServer, BodyChargeGoesWithTheNextMessageOrWithWhoeverTakesIt)
{
    const auto budget = std::make_shared<FixedByteBudget>(10);
    ScriptedConnection connection;
    connection.setByteBudget(budget);
    connection.addIncoming(kPost + "Content-Length: 6\r\n\r\nabcdef" + kPost + "Content-Length: 6\r\n\r\nghijkl" +
                           kPost + "Content-Length: 4\r\n\r\nmnop");
    LoggingServer server(connection);
    std::vector<unsigned char> body;
    ASSERT_EQ(kHttpOk, server.readRequest());
    ASSERT_EQ(kHttpOk, server.readBody(&body, 100, true));
    {
        // The charge moves out of the server into this object: the budget still holds 6, not 12,
        // and gets them back when the object ends with the block.
        const HeldBytes taken = server.takeBodyCharge();
        EXPECT_EQ(6u, taken.bytes());
        EXPECT_EQ(6u, budget->held());
    }
    EXPECT_EQ(0u, budget->held());
    ASSERT_EQ(kHttpOk, server.readRequest());
    ASSERT_EQ(kHttpOk, server.readBody(&body, 100, true));
    EXPECT_EQ(6u, budget->held());
    // The next message gives the last body's charge back; a body dropped
    // unread holds nothing.
    ASSERT_EQ(kHttpOk, server.readRequest());
    EXPECT_EQ(0u, budget->held());
    // The 4 bytes are read and dropped, and since nothing is kept, nothing is charged.
    ASSERT_EQ(kHttpOk, server.readBody(nullptr, 100, true));
    EXPECT_EQ(0u, budget->held());
}

// A kept-alive connection between messages holds no buffer: the answer's
// flush gives the output's back, the last byte of a request read the
// input's. A request that came partly with the one before (pipelined) keeps
// the input's until it is read, and an answer larger than the buffer goes
// out whole. The head forgotten after the answer, the next is read as ever.
TEST(HTTPServer, HoldsNoBufferBetweenMessages)
{
    ScriptedConnection connection;
    const std::string second = kPost + "Content-Length: 3\r\n\r\nxyz";
    // The first 9 bytes of the second request come along with the first, so the input still has
    // something buffered when the first answer goes out.
    connection.addIncoming(kPost + "Content-Length: 3\r\n\r\nabc" + second.substr(0, 9));
    connection.addIncoming(second.substr(9));
    HTTPServer server(connection);
    // 3 * 4096 + 5 = 12293 bytes, more than the output buffer can hold. The number is written out
    // in the expected head below, so it changes with kBufferSize.
    const std::string answer(3 * HTTPClientServerBase::kBufferSize + 5, 'a');
    std::string expected;
    for (const char* body : {"abc", "xyz"}) {
        std::vector<unsigned char> received;
        ASSERT_EQ(kHttpOk, server.readRequest());
        ASSERT_EQ(kHttpOk, server.readBody(&received, 100, true));
        EXPECT_EQ(body, std::string(received.begin(), received.end()));
        // Status and reason are left alone, so the default "200 OK" is written.
        HTTPResponseHeader head;
        head.setVersion("HTTP/1.1");
        head.getFields().addField("Content-Length", static_cast<unsigned long>(answer.size()));
        ASSERT_EQ(kIoSuccess, server.sendResponse(head));
        ASSERT_EQ(kIoSuccess, server.getOutputConnection().sendOctets(answer.data(), answer.size()));
        ASSERT_EQ(kIoSuccess, server.flush());
        expected += "HTTP/1.1 200 OK\r\nContent-Length: 12293\r\n\r\n" + answer;
        // sent gathers everything since the start, so expected grows with each round and also
        // shows that nothing was sent twice.
        EXPECT_EQ(expected, connection.sent);
        EXPECT_EQ(0u, server.getOutputConnection().heldStorage());
        // In the first round the 9 bytes of the next request keep the input's buffer alive; in the
        // second nothing is buffered and the storage must be 0.
        EXPECT_EQ(server.getInputConnection().hasBuffered() ? HTTPClientServerBase::kBufferSize : 0u,
                  server.getInputConnection().heldStorage());
        // Host and Content-Length are still readable after the answer. Only the explicit call
        // below drops them, so a caller must be done with the head before it.
        EXPECT_EQ(2u, server.getRequestHeader().getFields().getFieldCount());
        server.forgetRequestHeader();
        EXPECT_EQ(0u, server.getRequestHeader().getFields().getFieldCount());
        EXPECT_EQ("", server.getRequestHeader().getMethod());
    }
    EXPECT_FALSE(server.getInputConnection().hasBuffered());
    EXPECT_EQ(0u, server.getInputConnection().heldStorage());
}

TEST(HTTPServer, ConnectionCloseRequested)
{
    const struct {
        const char* head;
        bool close;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: Upgrade, CLOSE\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: closed, x-close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", true},
        {"GET / 1.0\r\nConnection: Keep-Alive\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        ScriptedConnection connection;
        connection.addIncoming(c.head);
        HTTPServer server(connection);
        ASSERT_EQ(kHttpOk, server.readRequest()) << c.head;
        EXPECT_EQ(c.close, server.closeRequested()) << c.head;
    }
}

TEST(HTTPServer, WritesResponseHeads)
{
    ScriptedConnection connection;
    HTTPServer server(connection);
    HTTPResponseHeader head;
    // Only the status is set. An unset version is written as HTTP/1.0 and an unset reason as OK,
    // whatever the status is.
    head.setStatus(404);
    EXPECT_EQ(kIoSuccess, server.sendResponse(head));
    HTTPResponseHeader full;
    full.setVersion("HTTP/1.1");
    full.setReason("Created");
    full.setStatus(201);
    full.getFields().addField("Content-Length", 0UL);
    EXPECT_EQ(kIoSuccess, server.sendResponse(full));
    // One flush sends both heads, in the order they were written.
    EXPECT_EQ(kIoSuccess, server.flush());
    EXPECT_EQ("HTTP/1.0 404 OK\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", connection.sent);
}

class LoggingClient : public HTTPClient {
public:
    using HTTPClient::HTTPClient;
    void log(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

struct StatusCase {
    const char* line;
    int result;
    int status;
    const char* reason;
    const char* text;
};

TEST(HTTPClient, StatusLines)
{
    // The code must be three digits followed by a space: "204 " passes with an empty reason, while
    // "200" at the end of the line is refused. The reason is kept as sent, with its double and
    // trailing spaces. The version is checked as for requests, so "HTTP/2" is invalid and
    // "HTTP/1.2" unsupported.
    const StatusCase cases[] = {
        {"HTTP/1.1 200 OK", 0, 200, "OK", ""},
        {"HTTP/1.0 404 Not  Found ", 0, 404, "Not  Found ", ""},
        {"HTTP/1.1 204 ", 0, 204, "", ""},
        {"HTTP/1.1 200", 1, 0, "", "invalid status code"},
        {"HTTP/1.1 1000 Big", 1, 0, "", "invalid status code"},
        {"HTTP/1.1 -1 Neg", 1, 0, "", "invalid status code"},
        {"HTTP/1.1 2x0 OK", 1, 0, "", "invalid status code"},
        {"HTTP/1.1 OK", 1, 0, "", "invalid status code"},
        {"HTTP/2 200 OK", 1, 0, "", "invalid HTTP version"},
        {"HTTP/1.2 200 OK", 1, 0, "", "unsupported HTTP version"},
    };
    for (const auto& c : cases) {
        ScriptedConnection connection;
        connection.addIncoming(std::string(c.line) + "\r\nServer: t\r\n\r\n");
        LoggingClient client(connection);
        EXPECT_EQ(c.result, client.readResponse()) << c.line;
        // The line can be read back after a refusal too, which lets a caller report what the peer
        // sent.
        EXPECT_EQ(c.line, client.getStatusLine());
        if (c.result == 0) {
            EXPECT_EQ(c.status, client.getResponseHeader().getStatus()) << c.line;
            EXPECT_EQ(c.reason, client.getResponseHeader().getReason()) << c.line;
            EXPECT_EQ(0, client.getResponseHeader().getFields().findField("server"));
        } else {
            EXPECT_EQ(std::vector<std::string>{c.text}, client.texts) << c.line;
        }
    }
}

TEST(HTTPClient, WritesRequestHeadsAndReadsBodies)
{
    ScriptedConnection connection;
    // Starts with an empty line. A server accepts some of these before a request, but the client
    // refuses them before a status line.
    connection.addIncoming("\r\nHTTP/1.1 200 OK\r\n\r\n");
    LoggingClient empty(connection);
    // A request with nothing set is written with the defaults GET, / and HTTP/1.0.
    EXPECT_EQ(kHttpOk, empty.sendRequest(HTTPRequestHeader()));
    EXPECT_EQ(kIoSuccess, empty.flush());
    EXPECT_EQ("GET / HTTP/1.0\r\n\r\n", connection.sent);
    // Empty lines before a status line are not skipped.
    EXPECT_EQ(kHttpBadMessage, empty.readResponse());

    ScriptedConnection peer;
    // Two answers in one script: the first ends with its last chunk, the second has no length and
    // runs to the end of the script, which acts as a closed peer. Steps of 5 bytes split both
    // heads.
    peer.addIncoming("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                     "HTTP/1.0 200 OK\r\n\r\nuntil the end",
                     5);
    LoggingClient client(peer);
    HTTPRequestHeader request;
    request.setMethod("POST");
    request.setURI("/capture");
    request.setVersion("HTTP/1.1");
    request.getFields().addField("Content-Length", 2UL);
    client.sendRequest(request);
    client.getOutputConnection().sendOctets("{}", 2);
    // The head and the two body bytes may still sit in the output buffer, so the comparison has to
    // come after this.
    client.flush();
    EXPECT_EQ("POST /capture HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", peer.sent);
    ASSERT_EQ(kHttpOk, client.readResponse());
    std::vector<unsigned char> body;
    EXPECT_EQ(kHttpOk, client.readBody(&body, 1024, true));
    EXPECT_EQ("abc", std::string(body.begin(), body.end()));
    // Works only because the body before was read through its last chunk; the next status line
    // starts directly behind it.
    ASSERT_EQ(kHttpOk, client.readResponse());
    // readBody appends, so "abc" has to be removed first.
    body.clear();
    EXPECT_EQ(kHttpOk, client.readBody(&body, 1024, true));
    EXPECT_EQ("until the end", std::string(body.begin(), body.end()));
}

}  // namespace
}  // namespace de::quorvel::nubex
