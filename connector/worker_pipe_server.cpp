/*
 * Serves capture requests over named pipes: each connection gets its own thread object, and all of
 * them share one CaptureServer, which is not owned here.
 */
#include "connector/worker_pipe_server.h"

namespace {

class WorkerPipeThread : public NamedPipeThreadServerThread {
public:
    WorkerPipeThread(WindowsHandleConnection* connection, CaptureServer* captureServer)
        : NamedPipeThreadServerThread(connection), mCaptureServer(captureServer)
    {
    }
    void serve() override
    {
        // Handles one request after another on the same pipe until handleConnection returns false.
        while (mCaptureServer->handleConnection(*getConnection(), nullptr)) {
        }
    }
    void stop() override
    {
        getConnection()->stop();
        mCaptureServer->stop();
    }

private:
    CaptureServer* mCaptureServer;
};

}  // namespace

WorkerPipeServer::WorkerPipeServer(Logger* logger, const harvox::platform::PipeAccess* access,
                                   CaptureServer* captureServer)
    : NamedPipeThreadServer(logger, access), mCaptureServer(captureServer)
{
}

WorkerPipeServer::~WorkerPipeServer()
{
    // Called here because, once the base destructor runs, virtual calls no longer reach this
    // class.
    stop();
}

NamedPipeThreadServerThread* WorkerPipeServer::createThread(WindowsHandleConnection* connection)
{
    return new WorkerPipeThread(connection, mCaptureServer);
}
