// The HTTP classes against real peers on the loopback interface: curl as a
// client of a server built on TCPThreadServer and HTTPServer, a Python
// server as the peer of HTTPClient, and hostile raw clients.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/http_client.h"
#include "foundation/http/http_test_server.h"
#include "foundation/net/tcp_connection.h"
#include "platform/testing/wait_until.h"

namespace de::quorvel::nubex {
namespace {

using testing::HttpEchoServer;

// Runs the command through the shell and returns its standard output. The exit status is dropped,
// and a pipe that cannot be opened gives an empty string, so callers judge a command by its output
// alone.
std::string runCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Appending by count keeps zero bytes, which the echoed binary bodies contain.
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

// A directory that lives as long as the object: the destructor removes it with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/http_loopback_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { runCommand("rm -rf '" + path + "'"); }
    std::string file(const std::string& name, const std::string& content) const
    {
        const std::string full = path + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to another process.
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    std::string path;
};

// Sends the bytes on a fresh connection, half-closes when asked, and reads
// until the server closes (or 5 s pass).
std::string rawExchange(unsigned port, const std::string& request, bool halfClose = false)
{
    const int s = harvox::platform::connectIPv4("127.0.0.1", port);
    timeval limit{5, 0};
    // The limit holds for each recv. One that runs out returns -1 and ends the loop below just as
    // a closed connection does.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The server may refuse and close before all bytes are out. Without MSG_NOSIGNAL a write to a
    // closed connection could raise SIGPIPE and end the whole test process.
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    if (halfClose) {
        // Ends only the sending direction: the server sees the end of the input, while an answer
        // can still be received.
        shutdown(s, SHUT_WR);
    }
    std::string reply;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) {
        reply.append(buffer, size_t(n));
    }
    close(s);
    return reply;
}

std::string bytePattern(size_t length)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // The i / 256 part makes neighbouring blocks differ: i * 7 alone repeats every 256 bytes,
        // but here byte 0 is 0 and byte 256 is 1. A lost or swapped block therefore shows. The
        // Python script's pattern() uses the same formula, so the two must be changed together.
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    }
    return data;
}

// Gives each test its own running server, the base URL for it and a directory for body files, so
// the count of accepted connections starts fresh.
class CurlAgainstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "command -v" is answered by the shell itself and prints nothing for an unknown program,
        // so empty output means there is no curl.
        if (runCommand("command -v curl").empty()) {
            GTEST_SKIP() << "curl is not installed";
        }
        port = server.startInBackground();
        // Port 0 means that the server did not start; going on would only make curl fail with a
        // less clear message.
        ASSERT_NE(0u, port);
        url = "http://127.0.0.1:" + std::to_string(port);
    }

    HttpEchoServer server;
    unsigned port = 0;
    std::string url;
    TempDir dir;
};

TEST_F(CurlAgainstServer, ContentLengthBody)
{
    const std::string body = bytePattern(100000);
    const std::string file = dir.file("body", body);
    // The echo server answers with method, path, a line feed and the body, so one comparison
    // covers both the request line and the bytes. The body goes through a file because a command
    // line cannot carry the pattern's zero bytes.
    EXPECT_EQ("POST /echo\n" + body, runCommand("curl -sS --data-binary @" + file + " " + url + "/echo"));
}

TEST_F(CurlAgainstServer, ChunkedRequestBody)
{
    const std::string body = bytePattern(70000);
    const std::string file = dir.file("body", body);
    // The added field makes curl send the file in chunks instead of with a Content-Length. The
    // expected echo holds the plain bytes, so chunk sizes or line ends left in the body would
    // show.
    EXPECT_EQ("PUT /chunked\n" + body, runCommand("curl -sS -X PUT -H 'Transfer-Encoding: chunked' --data-binary @" +
                                                  file + " " + url + "/chunked"));
}

TEST_F(CurlAgainstServer, Http10)
{
    // -0 makes curl speak HTTP/1.0 and -i puts the response head in front of the body in the
    // output. The answer is still labelled HTTP/1.1, but it announces the close, as no keep-alive
    // was asked for.
    const std::string out = runCommand("curl -sS -0 -i -d abc " + url + "/old");
    EXPECT_EQ(0u, out.find("HTTP/1.1 200 OK\r\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Connection: close\r\n"));
    // The 4 skips the "\r\n\r\n" that ends the head, leaving the body alone.
    EXPECT_EQ("POST /old\nabc", out.substr(out.find("\r\n\r\n") + 4));
}

TEST_F(CurlAgainstServer, TwoRequestsOnOneKeptAliveConnection)
{
    const std::string out =
        runCommand("curl -sS -w '[%{num_connects}]' -d one " + url + "/first --next -w '[%{num_connects}]' -d two " +
                   url + "/second");
    EXPECT_EQ("POST /first\none[1]POST /second\ntwo[0]", out);
    // The same fact seen from the server's side: one accepted connection served both requests.
    EXPECT_EQ(1, server.accepted.load());
}

// Hostile and malformed requests: the answer (a status line) or a closed
// connection, never a hang or a crash.
struct HostileCase {
    const char* name;
    std::string request;
    bool halfClose;
    std::string replyStart;  // "" for a connection closed without answer
};

// GoogleTest finds this function through the argument's namespace and prints the case name instead
// of the object's raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileRequests : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRequests, AnsweredOrClosed)
{
    HttpEchoServer server(300, 1000);
    const unsigned port = server.startInBackground();
    ASSERT_NE(0u, port);
    const HostileCase& c = GetParam();
    // The reply ends when the server closes, so a case also shows that the connection is not kept
    // open after the answer.
    const std::string reply = rawExchange(port, c.request, c.halfClose);
    if (c.replyStart.empty()) {
        EXPECT_EQ("", reply);
    } else {
        EXPECT_EQ(0u, reply.find(c.replyStart)) << reply;
        // One answer: no byte behind the request was run as another.
        EXPECT_EQ(std::string::npos, reply.find("HTTP/1.1 ", 1)) << reply;
    }
    // The server still serves.
    EXPECT_EQ(0u, rawExchange(port, "GET /after HTTP/1.0\r\n\r\n").find("HTTP/1.1 200 OK\r\n"));
}

// The names are numbered and so all differ: what is refused is the number of fields or the size of
// the head, not a repeated name.
std::string manyFields(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "X-Field-" + std::to_string(i) + ": value\r\n";
    }
    return lines;
}

// A whole request that is answered if the bytes in front of it are taken
// for a complete request.
const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\n\r\n";

// Several rows have numbers chosen to catch a particular mistake. 4294967297 is 2^32 + 1, which
// would wrap to 1, just the length of the "x" that follows. In LengthsThatDiffer, 26 is the length
// of kSmuggled: a reader that took 0 would run those bytes as a second request, and one that took
// 26 would swallow them as a body. BinaryNoise gives its length because the bytes include zeros,
// at which a plain literal would end.
INSTANTIATE_TEST_SUITE_P(
    Loopback, HostileRequests,
    ::testing::Values(
        HostileCase{"GarbageRequestLine", "\x01\x02\x03 garbage\r\n\r\n", false, "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"BinaryNoise", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11), true,
                    "HTTP/1.1 400"},
        HostileCase{"EndlessHeaderLine", "GET / HTTP/1.1\r\nX: " + std::string(1 << 20, 'a'), false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"TooManyFields", "GET / HTTP/1.1\r\n" + manyFields(1000) + "\r\n", false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"InvalidChunkSize", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"HugeChunkSize", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", false,
                    "HTTP/1.1 413 Request Entity Too Large\r\n"},
        HostileCase{"NegativeLength", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"WrappingLength", "POST / HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\nx", false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"BodyOverLimit", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", false,
                    "HTTP/1.1 413 Request Entity Too Large\r\n"},
        HostileCase{"ChunkedOverLimit",
                    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3E8\r\n" + std::string(1000, 'c') +
                        "\r\n1\r\nx\r\n0\r\n\r\n",
                    false, "HTTP/1.1 413 Request Entity Too Large\r\n"},
        HostileCase{"LengthsThatDiffer",
                    "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 26\r\n\r\n" + kSmuggled, false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"LengthListThatDiffers", "POST / HTTP/1.1\r\nContent-Length: 26, 0\r\n\r\n" + kSmuggled, false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"EmptyChunkSize", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n" + kSmuggled, false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"RequestAfterLastChunk",
                    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n" + kSmuggled, false,
                    "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"ChunkedThenOtherEncoding",
                    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n" +
                        kSmuggled,
                    false, "HTTP/1.1 501 Unimplemented\r\n"},
        HostileCase{"CloseInAList", "GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n" + kSmuggled, false,
                    "HTTP/1.1 200 OK\r\n"},
        HostileCase{"Http10WithoutKeepAlive", "GET / HTTP/1.0\r\nConnection: upgrade\r\n\r\n" + kSmuggled, false,
                    "HTTP/1.1 200 OK\r\n"},
        HostileCase{"UnknownEncoding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", false,
                    "HTTP/1.1 501 Unimplemented\r\n"},
        HostileCase{"UnsupportedVersion", "GET / HTTP/2.0\r\n\r\n", false, "HTTP/1.1 400 Syntax error\r\n"},
        HostileCase{"TruncatedBodyThenClose", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort", true, ""},
        HostileCase{"TruncatedBodyThenSilence", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort", false, ""},
        HostileCase{"HeadThenSilence", "GET / HTTP/1.1\r\nHost: x\r\n", false, ""},
        HostileCase{"NothingThenClose", "", true, ""}),
    [](const auto& info) { return info.param.name; });

// On Linux this directory has one entry for each open descriptor of the process. "." and ".." are
// left out by their first character, and the descriptor that opendir itself uses is taken off at
// the end.
int countOpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        count += entry->d_name[0] != '.';
    }
    closedir(dir);
    return count - 1;  // the directory itself
}

// Fifty HTTPClients at once, two kept-alive requests each; then a stop while
// clients sit in the middle of a request.
TEST(HTTPServerLoopback, ParallelClientsThenStopLeavesNothingOpen)
{
    const int descriptorsBefore = countOpenDescriptors();
    {
        // The inner block ends the life of the server, the threads and the clients before the
        // descriptors are counted again; without it the comparison would run while they still held
        // some.
        HttpEchoServer server;
        const unsigned port = server.startInBackground();
        ASSERT_NE(0u, port);
        std::atomic<int> good{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 50; ++i) {
            // i is copied because the loop changes it while the threads run. The rest is captured
            // by reference, which holds because the threads are joined before those variables go
            // out of scope.
            clients.emplace_back([&, i] {
                TCPConnection connection;
                // Nothing here closes the socket: it is the connection's from now on, and the
                // final descriptor count relies on that.
                connection.setSocket(harvox::platform::connectIPv4("127.0.0.1", port));
                HTTPClient client(connection);
                client.getInputConnection().setTrickleTimeout(10000);
                for (int round = 0; round < 2; ++round) {
                    // The length depends on both client and round, from 0 bytes for client 0 in
                    // round 0 to 49001 for client 49 in round 1, so an answer that reached the
                    // wrong client would not match.
                    const std::string body = bytePattern(size_t(i) * 1000 + size_t(round));
                    HTTPRequestHeader request;
                    request.setMethod("PUT");
                    request.setURI("/c" + std::to_string(i));
                    request.setVersion("HTTP/1.1");
                    // The body is sent separately from the head, so this must be its exact size or
                    // the server would look for the next request at the wrong byte.
                    request.getFields().addField("Content-Length", static_cast<unsigned long>(body.size()));
                    std::vector<unsigned char> answer;
                    // The order matters: head and body are written first, flush pushes out what is
                    // still buffered, and only then is an answer awaited. The body must also be
                    // read to its end, since the second round uses the same connection. Any failed
                    // step ends the chain and leaves good as it was.
                    if (client.sendRequest(request) == kIoSuccess &&
                        client.getOutputConnection().sendOctets(body.data(), body.size()) == kIoSuccess &&
                        client.flush() == kIoSuccess && client.readResponse() == kHttpOk &&
                        client.readBody(&answer, 1 << 20, true) == kHttpOk &&
                        std::string(answer.begin(), answer.end()) == "PUT /c" + std::to_string(i) + "\n" + body) {
                        ++good;
                    }
                }
            });
        }
        for (auto& client : clients) {
            client.join();
        }
        // 50 clients with 2 rounds each.
        EXPECT_EQ(100, good.load());
        // Fewer connections than answers shows that the second round reused the first one's
        // connection.
        EXPECT_EQ(50, server.accepted.load());
        // Clients stuck in a head, in a body, and idle between requests.
        std::vector<int> stuck = {harvox::platform::connectIPv4("127.0.0.1", port),
                                  harvox::platform::connectIPv4("127.0.0.1", port),
                                  harvox::platform::connectIPv4("127.0.0.1", port)};
        const std::string partialHead = "GET / HTTP/1.1\r\nHost";
        // Promises 9 body bytes and sends 2, so the server is left waiting inside the body.
        const std::string partialBody = "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab";
        send(stuck[0], partialHead.data(), partialHead.size(), MSG_NOSIGNAL);
        send(stuck[1], partialBody.data(), partialBody.size(), MSG_NOSIGNAL);
        // 50 finished connections plus the 3 stuck ones. Waiting for all of them makes sure that
        // the stop meets connections already accepted and not some still in the listen queue.
        EXPECT_TRUE(harvox::testing::waitUntil([&] { return server.accepted.load() >= 53; }));
        server.stopAndJoin();
        // Tells a requested stop from a server loop that ended on an error.
        EXPECT_EQ(kIoStopped, server.result.load());
        for (int s : stuck) {
            char octet = 0;
            // No time-out is set on these sockets, so recv returns only because the server's end
            // is gone; a connection left open would block here.
            EXPECT_GE(0, recv(s, &octet, 1, 0));  // closed (or reset, when bytes stayed unread) by the server
            close(s);
        }
    }
    // By now both ends of every connection should be closed, so a higher count means a leaked
    // descriptor.
    EXPECT_EQ(descriptorsBefore, countOpenDescriptors());
}

// A Python HTTP server on an ephemeral loopback port, started and ended by
// the test (and ending by itself after a minute).
class PythonPeer {
public:
    // Starts python3 with its standard output on a pipe and reads the first line, the port. The
    // script prints it after its socket is bound and listening, so a port other than 0 means that
    // clients can connect, with no polling. After any failure port stays 0.
    explicit PythonPeer(const std::string& script)
    {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        mPid = fork();
        if (mPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp("python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
            // Reached only if execlp failed. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which must not run or be flushed twice.
            _exit(127);
        }
        // The parent must give up its copy of the write end: otherwise fgets would wait for ever
        // if the child died without printing a line.
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char line[64] = {};
        if (stream != nullptr && fgets(line, sizeof line, stream) != nullptr) {
            port = static_cast<unsigned>(std::atoi(line));
        }
        if (stream != nullptr) {
            // Also closes out[0], which the stream took over.
            fclose(stream);
        }
    }
    ~PythonPeer()
    {
        // The check is vital: mPid is -1 if pipe or fork failed, and kill(-1, ...) would signal
        // every process the user may signal.
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            // Collects the ended child so that it does not stay behind as a zombie.
            waitpid(mPid, nullptr, 0);
        }
    }

    unsigned port = 0;

private:
    pid_t mPid = -1;
};

// The path picks the framing and its last part the length: /plain/N sends a Content-Length,
// /chunked/N sends chunks, and anything else an HTTP/1.0 answer that ends with the connection. The
// chunks grow as 1, 4, 13, 40 bytes and so on, each with an extension, and a trailer follows the
// last one, so the client has to skip both. Binding to port 0 lets the system choose, and the
// printed line is what PythonPeer waits for.
const char* const kPeerScript = R"PY(
import http.server, socketserver, sys, threading
def pattern(n):
    return bytes(((i * 7 + i // 256) & 0xff) for i in range(n))
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        n = int(self.path.split("/")[2])
        data = pattern(n)
        if self.path.startswith("/plain/"):
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(data)
        elif self.path.startswith("/chunked/"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            pos, size = 0, 1
            while pos < n:
                piece = data[pos:pos + size]
                self.wfile.write(b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n")
                pos += len(piece)
                size = size * 3 + 1
            self.wfile.write(b"0\r\nTrailer: t\r\n\r\n")
        else:
            self.protocol_version = "HTTP/1.0"
            self.send_response(200)
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Timer(60, lambda: server.shutdown()).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

TEST(HTTPClientAgainstPython, ReadsBodiesByteIdentically)
{
    PythonPeer peer(kPeerScript);
    if (peer.port == 0) {
        GTEST_SKIP() << "python3 did not start";
    }
    TCPConnection connection;
    ASSERT_EQ(kIoSuccess, connection.setSocket(harvox::platform::connectIPv4("127.0.0.1", peer.port)));
    HTTPClient client(connection);
    client.getInputConnection().setTrickleTimeout(5000);
    // The lengths cover an empty body, a single byte, and bodies far larger than one receive.
    // "/chunked/" with 5 arrives as chunks of 1 and 4 bytes.
    const std::pair<std::string, size_t> requests[] = {
        {"/plain/", 0}, {"/plain/", 1}, {"/plain/", 300000}, {"/chunked/", 5}, {"/chunked/", 250000}};
    // All on one kept-alive connection.
    for (const auto& [path, length] : requests) {
        HTTPRequestHeader request;
        request.setURI(path + std::to_string(length));
        request.setVersion("HTTP/1.1");
        request.getFields().addField("Host", "127.0.0.1");
        ASSERT_EQ(kIoSuccess, client.sendRequest(request));
        ASSERT_EQ(kIoSuccess, client.flush());
        ASSERT_EQ(kHttpOk, client.readResponse()) << path << length;
        EXPECT_EQ(200, client.getResponseHeader().getStatus());
        std::vector<unsigned char> body;
        // The limit, 1048576 bytes, lies above every length asked for. Each body is read to its
        // end, because the next response head follows directly behind it.
        ASSERT_EQ(kHttpOk, client.readBody(&body, 1 << 20, true)) << path << length;
        // Compared inside EXPECT_TRUE so that a mismatch prints path and length and not hundreds
        // of thousands of bytes.
        EXPECT_TRUE(bytePattern(length) == std::string(body.begin(), body.end())) << path << length;
    }
    // A body that runs to the end of the connection.
    HTTPRequestHeader request;
    // This has to be the last request, since the peer closes the connection to mark the end of the
    // body.
    request.setURI("/close/70000");
    ASSERT_EQ(kIoSuccess, client.sendRequest(request));
    ASSERT_EQ(kIoSuccess, client.flush());
    ASSERT_EQ(kHttpOk, client.readResponse());
    EXPECT_EQ("HTTP/1.0", client.getResponseHeader().getVersion());
    std::vector<unsigned char> body;
    // The answer has neither a Content-Length nor chunks, so here the peer's close counts as
    // success and not as a body cut short.
    ASSERT_EQ(kHttpOk, client.readBody(&body, 1 << 20, true));
    EXPECT_TRUE(bytePattern(70000) == std::string(body.begin(), body.end()));
}

}  // namespace
}  // namespace de::quorvel::nubex
