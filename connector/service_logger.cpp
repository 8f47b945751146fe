#include "connector/service_logger.h"

#include <cstdio>
#include <cstring>

#include "foundation/service/windows_service.h"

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

// Event kind "error".
const int kEventError = 3;

}  // namespace

ServiceLogger::ServiceLogger(de::quorvel::nubex::WindowsService* service) : mService(service) {}

bool ServiceLogger::isRoutine(const char* text)
{
    for (const char* routine : kRoutineMessages) {
        if (std::strcmp(text, routine) == 0)
            return true;
    }
    return false;
}

void ServiceLogger::log(const char* text)
{
    if (isRoutine(text))
        return;
    if (mEventLog && mService != nullptr)
        mService->logEvent(kEventError, 0, 0, 1, text);
    else
        std::fprintf(stderr, "%s\n", text);
}
