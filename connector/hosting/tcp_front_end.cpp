#include "connector/hosting/tcp_front_end.h"

#include <cstdint>
#include <memory>

#include "foundation/net/connection.h"
#include "foundation/net/tcp_server_connection.h"
#include "platform/base/error_numbers.h"
#include "platform/services/event_log.h"
#include "platform/sessions/loopback_socket.h"

using de::quorvel::nubex::TCPServerConnection;
using de::quorvel::nubex::TCPThreadServerThread;

TcpServer::TcpServer(CaptureServer* captureServer, Logger* logger)
    : mCaptureServer(captureServer), mLogger(logger), mUserMemory(logger)
{
    setAdmissionPolicy(std::make_unique<UserShares>());
}

TcpServer::~TcpServer()
{
    // The connection threads use this object's hooks: end them first.
    stop();
}

void TcpServer::log(const char* text)
{
    if (!mListeningNow.load()) {
        mStartLines.push_back(text);
        return;
    }
    mLogger->log(text);
}

void TcpServer::onListening()
{
    mListeningNow.store(true);
    for (const std::string& line : mStartLines)
        mLogger->log(line.c_str());
    mStartLines.clear();
    if (mListening)
        mListening();
}

std::string TcpServer::startFailure(int result, unsigned port)
{
    const int error = getStartError();
    const bool told = error != 0 && result != de::quorvel::nubex::kIoStopped;
    for (const std::string& line : mStartLines) {
        if (told || result == de::quorvel::nubex::kIoStopped)
            harvox::platform::debugOutput(line.c_str());
        else
            mLogger->log(line.c_str());
    }
    mStartLines.clear();
    if (!told)
        return std::string();
    return "port " + std::to_string(port) + ": " + harvox::platform::describeError(static_cast<unsigned long>(error));
}

TCPThreadServerThread* TcpServer::createThread(TCPServerConnection* connection)
{
    connection->setNoDelay(true);
    return new TcpThread(connection, mCaptureServer, mLogger, userMemory());
}

TcpThread::TcpThread(TCPServerConnection* connection, CaptureServer* captureServer, Logger* logger,
                     UserMemory& memory)
    : TCPThreadServerThread(connection),
      mCaptureServer(captureServer),
      mForwarder(logger, captureServer->getForward())
{
    // The page's end, looked up once per connection by both ends'
    // addresses: a page may connect from any loopback address.
    harvox::platform::LoopbackEnd local, peer;
    int localLength = sizeof local.address, peerLength = sizeof peer.address;
    bool ipv6 = false;
    harvox::platform::LoopbackSocket page;
    std::string errorText;
    if (connection->getLocalAddress(local.address, localLength, local.port, ipv6) == 0 &&
        connection->getPeerAddress(peer.address, peerLength, peer.port, ipv6) == 0 &&
        harvox::platform::findLoopbackSocket(peer, local, &page, &errorText)) {
        mUser = page.user;
        mForwarder.knowPageSocket(page);
    }
    connection->setByteBudget(memory.budgetOf(mUser, captureServer->getMemoryPerUser()));
}

void TcpThread::serve()
{
    serveRequests(mCaptureServer->openConnection(*getConnection(), &mForwarder), mCaptureServer->getRequestLimits());
}

void TcpThread::stop()
{
    mForwarder.stop();
    // A capture's answer is written whole before the connection stops: its
    // page reads the "stopped" event and the end of the stream (or the
    // error answer of a capture whose stream had not begun), however long
    // the capture's end takes, up to kCaptureAnswerMs.
    mCaptureServer->endCapture(kCaptureAnswerMs);
    getConnection()->stop();
    mCaptureServer->stop();
}
