#pragma once
// The loopback TCP front end: one thread per accepted connection, each
// handing request after request to the process's capture server.
#include <functional>

#include "connector/api/capture_server.h"
#include "connector/common/logger.h"
#include "connector/hosting/session_forwarder.h"
#include "foundation/net/tcp_thread_server.h"

class TcpServer : public de::quorvel::nubex::TCPThreadServer {
public:
    // Neither the server nor the logger is owned.
    TcpServer(CaptureServer* captureServer, Logger* logger);
    ~TcpServer() override;

    void log(const char* text) override;
    de::quorvel::nubex::TCPThreadServerThread* createThread(
        de::quorvel::nubex::TCPServerConnection* connection) override;
    // Before run: called on run's thread once the server listens.
    void whenListening(std::function<void()> listening) { mListening = std::move(listening); }
    void onListening() override;

private:
    CaptureServer* mCaptureServer;
    Logger* mLogger;
    std::function<void()> mListening;
};

// Serves one connection; its routing part chooses the connection's session
// on the first request and relays requests to session workers. While it
// waits for a request the connection is idle: closed after
// "request-timeout" seconds before the first request and
// "keep-alive-timeout" seconds after an answer, or when it is the oldest
// idle one and the server is full. A request that is in when it is closed
// is still answered.
class TcpThread : public de::quorvel::nubex::TCPThreadServerThread, private RequestWatch {
public:
    TcpThread(de::quorvel::nubex::TCPServerConnection* connection, CaptureServer* captureServer,
              Logger* logger);

    void serve() override;
    // Ends a relay in progress, then a running capture (its stream ends with
    // the "stopped" event and its last chunk) and the session, then stops
    // the connection.
    void stop() override;

protected:
    void awaitingRequest(bool first) override;
    void requestRead() override;

private:

    CaptureServer* mCaptureServer;
    SessionForwarder mForwarder;
};
