/*
 * Ties each accepted TCP connection to one shared capture server. createThread gives the
 * connection a TcpThread, whose serve loop waits for bytes and hands them to handleConnection
 * until that returns false.
 */
#include "connector/tcp_front_end.h"

#include "foundation/net/tcp_server_connection.h"

using de::quorvel::nubex::TCPServerConnection;
using de::quorvel::nubex::TCPThreadServerThread;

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
    // The first wait has the request time-out; the waits between later requests have the
    // keep-alive time-out.
    awaitRequest(mCaptureServer->getRequestTimeoutMs());
    while (mCaptureServer->handleConnection(*getConnection(), &mForwarder, this)) {
        awaitRequest(mCaptureServer->getKeepAliveTimeoutMs());
    }
}

bool TcpThread::requestRead()
{
    return requestArrived();
}

void TcpThread::stop()
{
    mForwarder.stop();
    getConnection()->stop();
    // The capture server is shared by the connection threads, so this call reaches beyond the one
    // connection.
    mCaptureServer->stop();
}
