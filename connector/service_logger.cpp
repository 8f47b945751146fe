#include "connector/service_logger.h"

#include <cstdio>
#include <cstring>

#include "foundation/service/windows_service.h"
#include "platform/event_log.h"

using de::quorvel::nubex::WindowsService;

namespace {

// A browser that resets a loopback connection makes send() fail with
// ECONNRESET or EPIPE and recv() with ECONNRESET; a stopping front end ends
// its accept wait.
const char* const kRoutineMessages[] = {
    "de::quorvel::nubex::TCPConnection::Impl::sendAllOctets: send(): error 104",
    "de::quorvel::nubex::TCPConnection::Impl::sendAllOctets: send(): error 32",
    "de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: recv(): error 104",
    "de::quorvel::nubex::TCPServer::Impl::waitForConnection: stop",
};

// A page that closes its connection between requests: the wait for the
// next request reads the end of the stream.
const char kNormalClose[] = "de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: connection closed";

}  // namespace

ServiceLogger::ServiceLogger(WindowsService* service) : mService(service) {}

bool ServiceLogger::isRoutine(const char* text)
{
    for (const char* routine : kRoutineMessages) {
        if (std::strcmp(text, routine) == 0)
            return true;
    }
    return false;
}

bool ServiceLogger::isNormalClose(const char* text)
{
    return std::strcmp(text, kNormalClose) == 0;
}

void ServiceLogger::log(const char* text)
{
    if (isRoutine(text))
        return;
    if (isNormalClose(text)) {
        harvox::platform::debugOutput(text);
        return;
    }
    write(WindowsService::kEventError, text);
}

void ServiceLogger::warn(const char* text)
{
    write(WindowsService::kEventWarning, text);
}

void ServiceLogger::write(int eventKind, const char* text)
{
    if (mEventLog && mService != nullptr)
        mService->logEvent(eventKind, 0, 0, 1, text);
    else
        std::fprintf(stderr, "%s\n", text);
}
