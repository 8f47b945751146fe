// Clients that connect and reset as fast as they can cost the service's
// log a few lines a second, not one line per connection; one that resets
// while a large answer goes out costs none.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connector/hosting/service_logger.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/test_client.h"
#include "platform/testing/wait_until.h"

namespace {

const int kProcesses = 8;
const int kRounds = 300;

// A client process: connects, sends the start of a request to every second
// connection, and resets it (SO_LINGER 0), kRounds times.
pid_t startResetter(unsigned port)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const char start[] = "POST /capture/start HTTP/1.1\r\nContent-Le";
    const linger reset{1, 0};
    for (int round = 0; round < kRounds; ++round) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && round % 2 == 1)
            (void)send(socket, start, sizeof start - 1, MSG_NOSIGNAL);
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(socket);
    }
    _exit(0);
}

TEST(ResetFlood, ClientsThatConnectAndResetWriteFewLines)
{
    ServiceLogger logger(nullptr);
    logger.setEventLog(false);  // its lines go to standard error
    testing::internal::CaptureStderr();
    auto server = std::make_unique<TestServer>("", "", "127.0.0.1", nullptr, &logger);

    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> clients;
    for (int i = 0; i < kProcesses; ++i)
        clients.push_back(startResetter(server->port()));
    for (pid_t client : clients)
        waitpid(client, nullptr, 0);
    server.reset();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    std::istringstream written(testing::internal::GetCapturedStderr());
    std::set<std::string> texts;
    size_t lines = 0;
    for (std::string line; std::getline(written, line); ++lines)
        texts.insert(line.substr(0, line.find(" ... and ")));
    // Each text at most once a second (and once more for its count).
    EXPECT_LE(lines, texts.size() * static_cast<size_t>(seconds + 2))
        << lines << " lines in " << seconds << " s, the first: " << (texts.empty() ? "" : *texts.begin());
}

// Hands every line to the service's logger, and keeps each once that call
// has returned.
class Recorder : public Logger {
public:
    explicit Recorder(Logger* logger) : mLogger(logger) {}
    void log(const char* text) override
    {
        mLogger->log(text);
        std::lock_guard<std::mutex> hold(mLock);
        mLines += text;
        mLines += '\n';
    }
    std::string lines()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mLines;
    }

private:
    Logger* mLogger;
    std::mutex mLock;
    std::string mLines;
};

// A createSignature answer of about 2 MB: far beyond the output buffer, so
// that it goes out in parts.
std::string largeSignatureRequest()
{
    std::string samples;
    for (int i = 0; i < 150000; ++i)
        samples += (i == 0 ? "[" : ",[") + std::to_string(i % 5000) + "," + std::to_string(i % 3000) + ",512," +
                   std::to_string(i) + "]";
    const std::string body = R"({"action":"createSignature","signatureFormat":"ISO","samples":[)" + samples + "]}";
    return "POST /capture HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the request with a small receive buffer, which keeps most of the
// answer waiting on the service's side, and resets the connection once the
// answer's head came.
void resetDuringTheAnswer(unsigned port, const std::string& request)
{
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string received;
    while (received.find("\r\n\r\n") == std::string::npos)
        ASSERT_TRUE(receiveMore(client, received, 30000)) << "no answer";
    ASSERT_EQ(received.rfind("HTTP/1.1 200 OK", 0), 0u) << received;
    const linger reset{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client);
}

TEST(ResetFlood, ClientThatResetsDuringALargeAnswerCostsNoLine)
{
    ServiceLogger logger(nullptr);
    logger.setEventLog(false);  // its lines go to standard error
    Recorder recorder(&logger);
    TestServer server("", "", "127.0.0.1", nullptr, &recorder);
    {
        StreamClient setup(server.port());
        ASSERT_NE(setup.exchange("/capture/start", "{}").find(" 200 "), std::string::npos);
        ASSERT_NE(setup.exchange("/capture", R"({"action":"select","dev":0})").find(" 200 "), std::string::npos);
    }
    const std::string request = largeSignatureRequest();
    testing::internal::CaptureStderr();
    // The service finds the reset in a send of the answer's parts, or of
    // its last, or in a receive: a few rounds take every way.
    for (int round = 0; round < 4; ++round) {
        const size_t before = recorder.lines().size();
        resetDuringTheAnswer(server.port(), request);
        EXPECT_TRUE(harvox::testing::waitUntil(
            [&] { return recorder.lines().find("(): error ", before) != std::string::npos; }))
            << "the service never found the reset: " << recorder.lines();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "given: " << recorder.lines();
}

}  // namespace
