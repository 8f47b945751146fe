// How answers are written when something fails on the way.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "connector/http/api_http_server.h"
#include "connector/api/capture_server_impl.h"
#include "connector/testing/test_client.h"
#include "foundation/net/tcp_connection.h"

namespace {

// Refuses every text, which brings sendAnswer to its failure path without any keys.
class FailingCrypt : public ResponseCrypt {
public:
    bool crypt(std::string&) override { return false; }
};

// Reads until end of file or an error, so on a socket it returns only once the other end is
// closed.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

TEST(Answer, UnencryptableAnswerIsSentAsCryptError)
{
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends));
    const std::string request = "POST /capture HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), write(ends[1], request.data(), request.size()));
    TestLogger logger;
    MockDevices devices{std::string()};
    CaptureServer::Impl server(&logger, &devices, false);
    {
        // The scope ends the connection before readAll is called, which would otherwise wait for
        // more bytes.
        de::quorvel::nubex::TCPConnection connection;
        ASSERT_EQ(0, connection.setSocket(ends[0]));
        ApiHttpServer api(connection, &logger);
        ASSERT_EQ(0, api.http().readRequest());
        api.setResponseCrypt(std::make_unique<FailingCrypt>());
        std::unique_ptr<JsonValue> answer(JsonValue::newObject());
        jsonSetInteger(answer.get(), "a", 1);
        EXPECT_TRUE(sendAnswer(server, api, answer.get()));
    }
    const std::string written = readAll(ends[1]);
    close(ends[1]);
    // 56 is the length of the error body checked below: the failure is reported in plain text in
    // place of the answer with "a".
    EXPECT_EQ(0u, written.find("HTTP/1.1 500 Server Error\r\nContent-Length: 56\r\n")) << written;
    EXPECT_NE(std::string::npos,
              written.find("\r\n\r\n{\"error\":{\"code\":7,\"message\":\"cannot encrypt response\"}}"))
        << written;
    EXPECT_EQ("oops, cannot encrypt response\n", logger.lines());
}

// A device list whose enumeration throws what is no runtime error.
class ThrowingDevices : public MockDevices {
public:
    ThrowingDevices() : MockDevices(std::string()) {}
    // A logic_error is a std::exception but no runtime_error, so a handler catching only the
    // latter would let it through.
    bool enumerate() override { throw std::logic_error("broken"); }
};

TEST(Answer, AnyExceptionOfAHandlerIsABadRequest)
{
    ThrowingDevices devices;
    TestServer server("", "", "127.0.0.1", &devices);
    TestClient client(server.port());
    ASSERT_EQ("HTTP/1.1 200 OK", client.post("/capture/start", "{}").statusLine);
    // The code and text are those that ActionTurn::runHolding gives for a std::exception thrown
    // under the session lock.
    EXPECT_EQ("{\"error\":{\"code\":1,\"message\":\"cannot parse JSON text\"}}",
              client.post("/capture", "{\"action\":\"enumerate\"}").body);
    // The stop needs the same lock, so its normal answer shows that the throwing action released
    // it and left the session usable.
    EXPECT_EQ("{}", client.post("/capture/stop", "{}").body);
}

}  // namespace
