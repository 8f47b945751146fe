#pragma once
// The loopback TCP front end: one thread per accepted connection, each
// handing request after request to the process's capture server.
#include "connector/capture_server.h"
#include "connector/logger.h"
#include "foundation/net/tcp_thread_server.h"

class TcpServer : public de::quorvel::nubex::TCPThreadServer {
public:
    // Neither the server nor the logger is owned.
    TcpServer(CaptureServer* captureServer, Logger* logger);
    ~TcpServer() override;

    void log(const char* text) override;
    de::quorvel::nubex::TCPThreadServerThread* createThread(
        de::quorvel::nubex::TCPServerConnection* connection) override;

private:
    CaptureServer* mCaptureServer;
    Logger* mLogger;
};

class TcpThread : public de::quorvel::nubex::TCPThreadServerThread {
public:
    TcpThread(de::quorvel::nubex::TCPServerConnection* connection, CaptureServer* captureServer);

    void serve() override;
    // Stops the connection, then ends a running capture and the session.
    void stop() override;

private:
    CaptureServer* mCaptureServer;
};
