#include "connector/hosting/service_logger.h"

#include <cstdio>
#include <cstring>

#include "foundation/service/windows_service.h"
#include "platform/services/event_log.h"

using de::quorvel::nubex::WindowsService;

namespace {

// A browser that resets a loopback connection makes send() fail with
// ECONNRESET or EPIPE (in the last part of an answer, or in one of the parts
// before it when the answer is larger than the output buffer) and recv()
// with ECONNRESET, and getpeername() with ENOTCONN when it did so before the
// connection was taken up; a stopping front end ends its accept wait.
const char* const kRoutineMessages[] = {
    "de::quorvel::nubex::TCPConnection::Impl::getAddress: getpeername(): error 107",
    "de::quorvel::nubex::TCPConnection::Impl::sendAllOctets: send(): error 104",
    "de::quorvel::nubex::TCPConnection::Impl::sendAllOctets: send(): error 32",
    "de::quorvel::nubex::TCPConnection::Impl::sendSomeOctets: send(): error 104",
    "de::quorvel::nubex::TCPConnection::Impl::sendSomeOctets: send(): error 32",
    "de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: recv(): error 104",
    "de::quorvel::nubex::TCPServer::Impl::waitForConnection: stop",
};

// A connection that ends between requests: the page (or, on a worker's pipe,
// the service or another client) closed it (the wait for the next request
// reads the end of the stream; a pipe reports it as ERROR_BROKEN_PIPE), or
// the front end stopped, or closed it for having waited too long (the stop
// ends the receive, or the wait for the socket under it).
const char* const kNormalCloses[] = {
    "de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: connection closed",
    "WindowsHandleConnection::recvSomeOctets: ReadFile(): error 109",
    "de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: stop",
    "de::quorvel::nubex::TCPConnection::Impl::waitForEvents: stop",
};

template <size_t N>
bool listed(const char* text, const char* const (&texts)[N])
{
    for (const char* known : texts) {
        if (std::strcmp(text, known) == 0)
            return true;
    }
    return false;
}

}  // namespace

ServiceLogger::ServiceLogger(WindowsService* service)
    : mService(service),
      mErrors([this](const std::string& line) { write(WindowsService::kEventError, line); }),
      mWarnings([this](const std::string& line) { write(WindowsService::kEventWarning, line); })
{
}

bool ServiceLogger::isRoutine(const char* text)
{
    return listed(text, kRoutineMessages);
}

bool ServiceLogger::isNormalClose(const char* text)
{
    return listed(text, kNormalCloses);
}

void ServiceLogger::log(const char* text)
{
    if (isRoutine(text))
        return;
    if (isNormalClose(text)) {
        harvox::platform::debugOutput(text);
        return;
    }
    mErrors.say(text);
}

void ServiceLogger::warn(const char* text)
{
    mWarnings.say(text);
}

void ServiceLogger::write(int eventKind, const std::string& text)
{
    if (mEventLog && mService != nullptr)
        mService->logEvent(eventKind, 0, 0, 1, text.c_str());
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}
