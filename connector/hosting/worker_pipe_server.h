#pragma once
// The pipe server of a session worker: one thread per pipe client, each
// handing request after request to the capture server. A worker never
// routes. Stopping a client thread stops its connection and, unless the
// server was made without endSessionOnStop (the test tool's), first ends the
// capture in progress (its stream ends with "stopped") and then the session.
#include "connector/api/capture_server.h"
#include "foundation/net/named_pipe_thread_server.h"

class WorkerPipeServer : public NamedPipeThreadServer {
public:
    // Neither the logger, the access list nor the capture server is owned.
    WorkerPipeServer(Logger* logger, const harvox::platform::PipeAccess* access, CaptureServer* captureServer,
                     bool endSessionOnStop = true);
    ~WorkerPipeServer() override;

    NamedPipeThreadServerThread* createThread(WindowsHandleConnection* connection) override;

private:
    CaptureServer* mCaptureServer;
    bool mEndSessionOnStop;
};
