#include "programs/plimsor/console_servers.h"

#include <cstdio>

#include "connector/hosting/service_logger.h"
#include "foundation/net/tcp_server_connection.h"
#include "platform/services/event_log.h"

using de::quorvel::nubex::TCPServerConnection;
using de::quorvel::nubex::TCPThreadServerThread;

namespace plimsor {

namespace {

// Serves one connection. Stopping it stops the connection, so that a server
// that stops never waits for a client that keeps its connection open.
class ConsoleTcpThread : public TCPThreadServerThread {
public:
    ConsoleTcpThread(TCPServerConnection* connection, CaptureServer* captureServer)
        : TCPThreadServerThread(connection), mCaptureServer(captureServer)
    {
    }
    void serve() override { mCaptureServer->serveConnection(*getConnection(), nullptr); }
    void stop() override { getConnection()->stop(); }

private:
    CaptureServer* mCaptureServer;
};

}  // namespace

void ConsoleLogger::log(const char* text)
{
    // As in the service: a client that closes its connection, or resets it,
    // is no error.
    if (ServiceLogger::isNormalClose(text) || ServiceLogger::isRoutine(text)) {
        harvox::platform::debugOutput(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text);
}

ConsoleTcpServer::ConsoleTcpServer(CaptureServer* captureServer, Logger* logger)
    : TcpServer(captureServer, logger), mCaptureServer(captureServer)
{
}

TCPThreadServerThread* ConsoleTcpServer::createThread(TCPServerConnection* connection)
{
    connection->setNoDelay(true);
    return new ConsoleTcpThread(connection, mCaptureServer);
}

}  // namespace plimsor
