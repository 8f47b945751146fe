#pragma once
// A session worker inside a test: a capture server with mock devices behind
// the pipe of its session (HARVOX_PIPE_DIR names the pipes' folder).
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "connector/api/capture_server.h"
#include "connector/devices/mock_devices.h"
#include "connector/hosting/worker_connection.h"
#include "connector/hosting/worker_pipe.h"
#include "connector/hosting/worker_pipe_server.h"
#include "connector/testing/test_client.h"
#include "connector/testing/wait_for_worker.h"
#include "platform/net/local_pipe.h"
#include "platform/sessions/process_session.h"

class PipeWorker : public WorkerPipeServer {
public:
    PipeWorker(uint32_t session, const std::string& serverKeys = std::string(),
               const std::string& mockKeys = std::string())
        : WorkerPipeServer(&mLogger, &mAccess, &mServer), mDevices(mockKeys), mServer(&mLogger, &mDevices, false)
    {
        std::string error;
        if (!serverKeys.empty() && !mServer.configure(serverKeys.c_str(), &error))
            throw std::runtime_error(error);
        mThread = std::thread([this, session] { run(getWorkerPipeName(session).c_str()); });
        waitForWorker(session);
    }
    ~PipeWorker() override { end(); }

    // Like a worker that was killed: its pipe is gone.
    void end()
    {
        stop();
        if (mThread.joinable())
            mThread.join();
    }

    NamedPipeThreadServerThread* createThread(WindowsHandleConnection* connection) override
    {
        ++clients;
        return WorkerPipeServer::createThread(connection);
    }

    // The pipe clients it took.
    std::atomic<int> clients{0};

private:
    TestLogger mLogger;
    const harvox::platform::PipeAccess mAccess{-1};
    MockDevices mDevices;
    CaptureServer mServer;
    std::thread mThread;
};

// This process's own session: the owner of every loopback connection a test
// makes.
inline uint32_t ownSession()
{
    uint32_t session = 0;
    std::string error;
    harvox::platform::getProcessSession(harvox::platform::currentProcessId(), &session, &error);
    return session;
}
