#include "connector/hosting/worker_pipe_server.h"

namespace {

class WorkerPipeThread : public NamedPipeThreadServerThread {
public:
    WorkerPipeThread(WindowsHandleConnection* connection, CaptureServer* captureServer, bool endSessionOnStop)
        : NamedPipeThreadServerThread(connection), mCaptureServer(captureServer), mEndSessionOnStop(endSessionOnStop)
    {
    }
    void serve() override { mCaptureServer->serveConnection(*getConnection(), nullptr); }
    void stop() override
    {
        // A capture's answer is written whole before the connection stops:
        // the page (or the service that relays it) reads the "stopped" event
        // and the end of the stream, or the error answer of a capture whose
        // stream had not begun.
        if (mEndSessionOnStop)
            mCaptureServer->endCapture(kCaptureAnswerMs);
        getConnection()->stop();
        if (mEndSessionOnStop)
            mCaptureServer->stop();
    }

private:
    CaptureServer* mCaptureServer;
    bool mEndSessionOnStop;
};

}  // namespace

WorkerPipeServer::WorkerPipeServer(Logger* logger, const harvox::platform::PipeAccess* access,
                                   CaptureServer* captureServer, bool endSessionOnStop)
    : NamedPipeThreadServer(logger, access), mCaptureServer(captureServer), mEndSessionOnStop(endSessionOnStop)
{
}

WorkerPipeServer::~WorkerPipeServer()
{
    stop();
}

NamedPipeThreadServerThread* WorkerPipeServer::createThread(WindowsHandleConnection* connection)
{
    return new WorkerPipeThread(connection, mCaptureServer, mEndSessionOnStop);
}
