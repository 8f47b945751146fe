#pragma once
// A TCP front end whose connections are served by the test's own subclass of
// TcpThread, made with the usual arguments and one of the test's (a gate,
// the holds of a test) after them.
#include "connector/hosting/tcp_front_end.h"

template <class Thread, class Context>
class ThreadFrontEnd : public TcpServer {
public:
    // Nothing is owned.
    ThreadFrontEnd(CaptureServer* captureServer, Logger* logger, Context& context)
        : TcpServer(captureServer, logger), mCaptureServer(captureServer), mLogger(logger), mContext(context)
    {
    }
    de::quorvel::nubex::TCPThreadServerThread* createThread(
        de::quorvel::nubex::TCPServerConnection* connection) override
    {
        connection->setNoDelay(true);
        return new Thread(connection, mCaptureServer, mLogger, userMemory(), mContext);
    }

private:
    CaptureServer* mCaptureServer;
    Logger* mLogger;
    Context& mContext;
};
