#pragma once
// The logger and the servers of the test tool: log lines go to standard
// error (normal closes to the debug output); the loopback TCP front end with
// client threads that hand request after request to the capture server,
// never routing; a stop timer that stops a server after a number of seconds.
#include "connector/api/capture_server.h"
#include "connector/common/logger.h"
#include "connector/hosting/tcp_front_end.h"
#include "foundation/base/counting_semaphore.h"
#include "foundation/base/thread.h"

namespace plimsor {

class ConsoleLogger : public Logger {
public:
    // Writes the text and a newline to standard error; the closes and resets
    // of connections by their clients only to the debug output.
    void log(const char* text) override;
};

// The connector's front end (TCP_NODELAY on every connection) without its
// routing: each connection is served by this process's capture server.
class ConsoleTcpServer : public TcpServer {
public:
    // Neither the capture server nor the logger is owned.
    ConsoleTcpServer(CaptureServer* captureServer, Logger* logger);

    de::quorvel::nubex::TCPThreadServerThread* createThread(
        de::quorvel::nubex::TCPServerConnection* connection) override;

private:
    CaptureServer* mCaptureServer;
};

// Stops a server (TCPThreadServer or NamedPipeThreadServer) when the stop
// time has passed or the semaphore is released, whichever comes first.
template <typename Server>
class StopThread : public de::quorvel::nubex::Thread {
public:
    // The server is not owned.
    StopThread(Server* server, int seconds) : mServer(server), mSeconds(seconds) {}

    void run() override
    {
        mSemaphore.waitFor(mSeconds * 1000);
        mServer->stop();
    }
    // Ends the wait at once.
    void release() { mSemaphore.release(); }

private:
    Server* mServer;
    int mSeconds;
    de::quorvel::nubex::CountingSemaphore mSemaphore;
};

}  // namespace plimsor
