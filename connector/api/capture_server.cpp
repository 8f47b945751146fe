#include "connector/api/capture_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "connector/api/capture_server_impl.h"
#include "connector/api/capture_stream_writer.h"
#include "connector/common/api_error.h"
#include "connector/http/api_http_server.h"
#include "connector/http/hangup_watch.h"

using de::quorvel::nubex::Connection;
using de::quorvel::nubex::MutexLock;

CaptureServer::Impl::Impl(Logger* logger, CaptureDevices* devices, bool verbose)
    : logger(logger),
      devices(devices),
      verbose(verbose),
      refusals([logger](const std::string& line) { logMessage(logger, "%s", line.c_str()); }),
      answerFieldLines(commonFieldLines(config))
{
}

CaptureServer::Impl::~Impl()
{
    delete device;
}

SessionState CaptureServer::Impl::getSessionState()
{
    MutexLock lock(stateLock);
    return state;
}

void CaptureServer::Impl::setSessionState(SessionState newState)
{
    MutexLock lock(stateLock);
    state = std::move(newState);
}

void CaptureServer::Impl::beginSession(SessionState newState)
{
    padEntryOptions.reset();
    deleteDevice();
    newState.active = true;
    newState.number = ++sessionsBegun;
    setSessionState(std::move(newState));
}

CaptureServer::Impl::SessionTurn::SessionTurn(Impl& server, const RequestContext& request)
    : mEnded(server.getSessionState().number != request.session ||
             (request.connection != nullptr && hasHungUp(*request.connection)))
{
}

void CaptureServer::Impl::deleteDevice()
{
    // Only a holder of the session lock (the caller) sets the device: with
    // none open there is nothing to guard (a start finds none mostly).
    if (device == nullptr)
        return;
    MutexLock lock(deviceLock);
    delete device;
    device = nullptr;
}

void CaptureServer::Impl::stopCaptureInProgress(const std::string& event, bool sendSignature)
{
    if (listener != nullptr) {
        listener->stop(event, sendSignature);
    } else if (captureStarting) {
        pendingStop.set = true;
        pendingStop.event = event;
        pendingStop.sendSignature = sendSignature;
    }
}

void CaptureServer::Impl::beginCapture()
{
    MutexLock lock(listenerLock);
    captureStarting = true;
    captureAnswerDue = true;
    pendingStop = PendingStop();
    if (sessionLock.queued().ahead > 0)
        pendingStop = {true, "stopped", false};
}

void CaptureServer::Impl::registerCapture(Listener& capture)
{
    listener = &capture;
    captureStarting = false;
    if (pendingStop.set)
        capture.stop(pendingStop.event, pendingStop.sendSignature);
    pendingStop = PendingStop();
}

void CaptureServer::Impl::captureOver()
{
    {
        MutexLock lock(listenerLock);
        captureStarting = false;
        captureAnswerDue = false;
        pendingStop = PendingStop();
    }
    announceCaptureEnd();
}

void CaptureServer::Impl::announceCaptureEnd()
{
    {
        // Taken so that a waiter cannot miss the change between its test
        // and its wait.
        std::lock_guard<std::mutex> lock(captureEndLock);
    }
    captureEnded.notify_all();
}

bool CaptureServer::Impl::endCapture(int timeoutMs)
{
    {
        MutexLock lock(listenerLock);
        stopCaptureInProgress("stopped", false);
    }
    // A capture is over once its answer has been written: the end of its
    // stream, or the error answer of one whose stream had not begun (its
    // listener is gone before that). One being prepared ends as soon as it
    // registers.
    std::unique_lock<std::mutex> lock(captureEndLock);
    return captureEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        MutexLock held(listenerLock);
        return listener == nullptr && !captureAnswerDue;
    });
}

CaptureServer::Impl::SessionHold CaptureServer::Impl::holdSessionEndingCaptures()
{
    // Queued first, then the capture is stopped: no request that waits can
    // take the lock in between.
    sessionLock.lockAhead([this] { endCaptureForAhead(); });
    return SessionHold(sessionLock);
}

void CaptureServer::Impl::endCaptureForAhead()
{
    MutexLock lock(listenerLock);
    stopCaptureInProgress("stopped", false);
}

void CaptureServer::Impl::clearSession()
{
    setSessionState(SessionState());
    padEntryOptions.reset();
    deleteDevice();
}

void CaptureServer::Impl::stopSession()
{
    const SessionHold hold = holdSessionEndingCaptures();
    clearSession();
}

CaptureServer::CaptureServer(Logger* logger, CaptureDevices* devices, bool verbose)
    : mImpl(new Impl(logger, devices, verbose))
{
}

CaptureServer::~CaptureServer()
{
    delete mImpl;
}

bool CaptureServer::configure(const char* text, std::string* errorText)
{
    const bool parsed = mImpl->config.parse(text);
    mImpl->answerFieldLines = commonFieldLines(mImpl->config);
    if (!parsed) {
        *errorText = mImpl->config.getErrorText();
        return false;
    }
    return true;
}

int CaptureServer::getForward() const
{
    return mImpl->config.forward;
}

int CaptureServer::getMaxConnections() const
{
    return mImpl->config.maxConnections;
}

size_t CaptureServer::getMemoryPerUser() const
{
    const uint64_t bytes = static_cast<uint64_t>(mImpl->config.memoryPerUser) << 20;
    return static_cast<size_t>(std::min<uint64_t>(bytes, SIZE_MAX));
}

de::quorvel::nubex::RequestLimits CaptureServer::getRequestLimits() const
{
    de::quorvel::nubex::RequestLimits limits;
    // A connection that waits for its first request is no dearer than one
    // that waits for its next (no thread, and the first to go at the
    // bound), and a client on a loaded machine may send its first byte
    // long after its connect was taken.
    limits.keepAliveMs = timeoutMilliseconds(mImpl->config.keepAliveTimeout);
    limits.firstRequestMs = limits.keepAliveMs;
    limits.requestMs = timeoutMilliseconds(mImpl->config.requestTimeout);
    return limits;
}

std::unique_ptr<de::quorvel::nubex::RequestHandler> CaptureServer::openConnection(Connection& connection,
                                                                                  Forwarder* forwarder)
{
    return mImpl->openConnection(connection, forwarder);
}

void CaptureServer::serveConnection(Connection& connection, Forwarder* forwarder)
{
    mImpl->serveConnection(connection, forwarder);
}

bool CaptureServer::handleConnection(Connection& connection, Forwarder* forwarder)
{
    return mImpl->serveOneRequest(connection, forwarder);
}

void CaptureServer::stop()
{
    mImpl->stopSession();
}

bool CaptureServer::endCapture(int timeoutMs)
{
    return mImpl->endCapture(timeoutMs);
}

void CaptureServer::setSessionWorkerFlag(bool sessionWorker)
{
    mImpl->sessionWorker = sessionWorker;
}
