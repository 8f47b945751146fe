#include "connector/hosting/tcp_front_end.h"

#include "foundation/net/tcp_server_connection.h"

using de::quorvel::nubex::TCPServerConnection;
using de::quorvel::nubex::TCPThreadServerThread;

namespace {

// How long a stop lets a running capture write its end before the
// connections are cut.
const int kCaptureEndMs = 1500;

}  // namespace

TcpServer::TcpServer(CaptureServer* captureServer, Logger* logger)
    : mCaptureServer(captureServer), mLogger(logger)
{
}

TcpServer::~TcpServer()
{
    // The connection threads use this object's hooks: end them first.
    stop();
}

void TcpServer::log(const char* text)
{
    mLogger->log(text);
}

void TcpServer::onListening()
{
    if (mListening)
        mListening();
}

TCPThreadServerThread* TcpServer::createThread(TCPServerConnection* connection)
{
    connection->setNoDelay(true);
    return new TcpThread(connection, mCaptureServer, mLogger);
}

TcpThread::TcpThread(TCPServerConnection* connection, CaptureServer* captureServer, Logger* logger)
    : TCPThreadServerThread(connection),
      mCaptureServer(captureServer),
      mForwarder(logger, captureServer->getForward())
{
}

void TcpThread::serve()
{
    mCaptureServer->serveConnection(*getConnection(), &mForwarder, this);
}

void TcpThread::awaitingRequest(bool first)
{
    awaitRequest(first ? mCaptureServer->getRequestTimeoutMs() : mCaptureServer->getKeepAliveTimeoutMs());
}

void TcpThread::requestRead()
{
    // Closed as idle meanwhile or not, a request that is in is served; a
    // closed connection then reads no further one.
    requestArrived();
}

void TcpThread::stop()
{
    mForwarder.stop();
    // A capture ends its stream properly before the connection stops: its
    // page reads the "stopped" event and the end of the answer. A page that
    // reads nothing holds it at most kCaptureEndMs.
    mCaptureServer->endCapture(kCaptureEndMs);
    getConnection()->stop();
    mCaptureServer->stop();
}
