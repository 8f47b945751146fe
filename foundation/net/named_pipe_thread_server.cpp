/*
 * Serves a named pipe by giving each client that connects to a thread from a pool. run() blocks
 * its caller in a loop: it waits for a client on one pipe instance, hands the connection over,
 * then moves on to a fresh instance. stop() is meant for another thread and ends that wait through
 * a wake event that both share.
 */
#include "foundation/net/named_pipe_thread_server.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>

#include "foundation/base/format_to_memory.h"
#include "foundation/net/server_thread_pool.h"
#include "platform/base/error_numbers.h"
#include "platform/threads/poll_wait.h"

using de::quorvel::nubex::formatString;
using de::quorvel::nubex::kIoError;
using de::quorvel::nubex::kIoStopped;
using de::quorvel::nubex::kIoSuccess;

NamedPipeThreadServerThread::NamedPipeThreadServerThread(WindowsHandleConnection* connection)
    : ServedConnection(connection)
{
}

WindowsHandleConnection* NamedPipeThreadServerThread::getConnection() const
{
    // The downcast holds because the constructor accepts nothing but a WindowsHandleConnection.
    return static_cast<WindowsHandleConnection*>(getServedConnection());
}

class NamedPipeThreadServer::Impl {
public:
    // The access settings are copied, so the caller's object may go away; null becomes
    // PipeAccess{-1}. An event of -1 means that run() has not created one yet.
    Impl(NamedPipeThreadServer& owner, Logger* logger, const harvox::platform::PipeAccess* access)
        : mOwner(owner), mLogger(logger), mAccess(access != nullptr ? *access : harvox::platform::PipeAccess{-1}),
          mStopEvent(-1)
    {
        mThreads.setLog([this](const char* text) { logText(text); });
    }

    ~Impl() { harvox::platform::closeWakeEvent(mStopEvent.load()); }

    int run(const char* pipeName)
    {
        // The event is created once and kept for later runs, until the destructor closes it.
        if (mStopEvent.load() < 0) {
            const int event = harvox::platform::createWakeEvent();
            if (event < 0) {
                log("CreateEvent() failed, error %ld", harvox::platform::errorFromErrno(errno));
                return kIoError;
            }
            mStopEvent.store(event);
        }
        const int undertaker = mThreads.startUndertaker();
        if (undertaker != kIoSuccess) {
            // Other failure codes go back to the caller without a log text.
            if (undertaker == kIoError) {
                logText("cannot start undertaker thread");
            }
            return undertaker;
        }
        harvox::platform::PipeInstance* instance = nullptr;
        unsigned long error = harvox::platform::createPipeInstance(pipeName, true, mAccess, &instance);
        if (error != HX_ERROR_SUCCESS) {
            log("CreateNamedPipe() failed, error %ld", error);
            return kIoError;
        }
        for (;;) {
            error = harvox::platform::connectPipeInstance(instance, mStopEvent.load());
            // A signalled stop event surfaces as this error, so it is a normal end and isn't
            // logged.
            if (error == HX_ERROR_OPERATION_ABORTED) {
                harvox::platform::closePipeInstance(instance);
                return kIoStopped;
            }
            if (error != HX_ERROR_SUCCESS) {
                log("ConnectNamedPipe() failed, error %ld", error);
                harvox::platform::closePipeInstance(instance);
                return kIoError;
            }
            handOver(harvox::platform::takePipeConnection(instance));
            harvox::platform::PipeInstance* next = nullptr;
            // The next instance is created before the old one is closed, so the pipe name isn't
            // left without an instance between two clients. The old one is closed before the error
            // check, so a failure here leaves nothing open.
            error = harvox::platform::createPipeInstance(pipeName, false, mAccess, &next);
            harvox::platform::closePipeInstance(instance);
            if (error != HX_ERROR_SUCCESS) {
                log("CreateNamedPipe() failed, error %ld", error);
                return kIoError;
            }
            instance = next;
        }
    }

    void stop()
    {
        mThreads.stop([this] {
            const int event = mStopEvent.load();
            if (event >= 0) {
                harvox::platform::signalWakeEvent(event);  // stays set
            }
        });
    }

private:
    void logText(const char* text)
    {
        if (mLogger != nullptr) {
            mLogger->log(text);
        }
    }

    void log(const char* format, unsigned long error)
    {
        // The cast matches the %ld that each format passed here must contain exactly once.
        logText(formatString(format, static_cast<long>(error)).c_str());
    }

    // A client thread for the connected client, which owns its connection.
    void handOver(int client)
    {
        WindowsHandleConnection* connection = nullptr;
        // Until the connection object exists nobody else owns the descriptor, so it is closed here
        // before the exception travels on through run().
        try {
            connection = new WindowsHandleConnection(mLogger, client, true);
        } catch (...) {
            ::close(client);
            throw;
        }
        // A failed start costs only this client: it is logged and run() goes on accepting.
        if (!mThreads.startThreadFor(connection,
                                     [this](WindowsHandleConnection* c) { return mOwner.createThread(c); })) {
            logText("cannot create thread");
        }
    }

    NamedPipeThreadServer& mOwner;
    Logger* mLogger;
    const harvox::platform::PipeAccess mAccess;
    // Atomic because run() stores it while stop() may load it on another thread.
    std::atomic<int> mStopEvent;
    // Declared last, so it is destroyed before the logger pointer that its log callback uses.
    de::quorvel::nubex::ServerThreadPool mThreads;
};

NamedPipeThreadServer::NamedPipeThreadServer(Logger* logger, const harvox::platform::PipeAccess* access)
    : mImpl(new Impl(*this, logger, access))
{
}

NamedPipeThreadServer::~NamedPipeThreadServer()
{
    // Must come before the delete, since stop() works on the Impl and its event.
    stop();
    delete mImpl;
}

int NamedPipeThreadServer::run(const char* pipeName)
{
    return mImpl->run(pipeName);
}

void NamedPipeThreadServer::stop()
{
    mImpl->stop();
}
