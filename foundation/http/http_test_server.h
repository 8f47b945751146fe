#pragma once
// A small HTTP server for tests and benchmarks, built on TCPThreadServer and
// HTTPServer: it answers every request with "METHOD URI\n" followed by the
// request body, keeps HTTP/1.1 connections alive, answers bad requests with
// the reader's status and closes them.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/http_server.h"
#include "foundation/net/tcp_thread_server.h"

namespace de::quorvel::nubex::testing {

class HttpEchoThread : public TCPThreadServerThread {
public:
    HttpEchoThread(TCPServerConnection* connection, int32_t trickleTimeoutMs, size_t maxBody)
        : TCPThreadServerThread(connection), mTrickleTimeoutMs(trickleTimeoutMs), mMaxBody(maxBody)
    {
    }

    void serve() override
    {
        HTTPServer http(*getConnection());
        http.getInputConnection().setTrickleTimeout(mTrickleTimeoutMs);
        http.getOutputConnection().setTrickleTimeout(mTrickleTimeoutMs);
        while (serveOne(http)) {
        }
    }

    void stop() override { getConnection()->stop(); }

private:
    // False when the connection is to close.
    bool serveOne(HTTPServer& http)
    {
        const int request = http.readRequest();
        if (request == kHttpBadMessage) {
            answer(http, http.getErrorStatus(), http.getErrorReason(), "", false);
            return false;
        }
        if (request != kHttpOk) {
            return false;
        }
        const HTTPRequestHeader& head = http.getRequestHeader();
        // A request without a length or chunks has no body (the reader
        // would otherwise read up to the end).
        std::vector<unsigned char> body;
        const int read = http.requestHasBody() ? http.readBody(&body, mMaxBody, true) : kHttpOk;
        if (read == kHttpBadMessage) {
            answer(http, http.getErrorStatus(), http.getErrorReason(), "", false);
            return false;
        }
        if (read != kHttpOk) {
            return false;
        }
        const bool keepAlive = !http.closeRequested();
        const std::string text = head.getMethod() + " " + head.getURI() + "\n" + std::string(body.begin(), body.end());
        return answer(http, 200, "OK", text, keepAlive);
    }

    static bool answer(HTTPServer& http, int status, const char* reason, const std::string& body, bool keepAlive)
    {
        HTTPResponseHeader response;
        response.setVersion("HTTP/1.1");
        response.setStatus(status);
        response.setReason(reason);
        response.getFields().addField("Content-Length", static_cast<unsigned long>(body.size()));
        response.getFields().addField("Connection", keepAlive ? "keep-alive" : "close");
        if (http.sendResponse(response) != kIoSuccess ||
            http.getOutputConnection().sendOctets(body.data(), body.size()) != kIoSuccess ||
            http.flush() != kIoSuccess) {
            return false;
        }
        return keepAlive;
    }

    const int32_t mTrickleTimeoutMs;
    const size_t mMaxBody;
};

class HttpEchoServer : public TCPThreadServer {
public:
    explicit HttpEchoServer(int32_t trickleTimeoutMs = 5000, size_t maxBody = 1 << 20)
        : mTrickleTimeoutMs(trickleTimeoutMs), mMaxBody(maxBody)
    {
    }
    ~HttpEchoServer() override { stopAndJoin(); }

    TCPThreadServerThread* createThread(TCPServerConnection* connection) override
    {
        ++accepted;
        connection->setNoDelay(true);
        return new HttpEchoThread(connection, mTrickleTimeoutMs, mMaxBody);
    }

    // Runs the accept loop on a thread of its own on an ephemeral loopback
    // port; gives the port, 0 when the server did not start.
    unsigned startInBackground()
    {
        mRunner = std::thread([this] {
            TCPServer::Config config;
            config.host = "127.0.0.1";
            config.port = "0";
            result = run(config);
        });
        for (int i = 0; i < 1000 && getLocalPort() == 0 && result.load() < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return getLocalPort();
    }

    void stopAndJoin()
    {
        stop();
        if (mRunner.joinable()) {
            mRunner.join();
        }
    }

    std::atomic<int> accepted{0};
    std::atomic<int> result{-1};

private:
    const int32_t mTrickleTimeoutMs;
    const size_t mMaxBody;
    std::thread mRunner;
};

}  // namespace de::quorvel::nubex::testing
