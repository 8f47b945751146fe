// Harvox3Session: the per-session worker as a program of its own, started in
// a user's session by whatever launches programs there. Its command line is
// one text: exactly "-d" logs to standard error instead of the event log;
// anything else is the configuration.
#include <cstdlib>
#include <string>

#include "connector/hosting/service.h"
#include "connector/hosting/service_logger.h"
#include "connector/hosting/session_worker.h"
#include "foundation/service/windows_service.h"

namespace {

// Only the owner of the event source that the logger writes to: no service
// command is ever dispatched to it.
class SessionService : public de::quorvel::nubex::WindowsService {
public:
    SessionService() : WindowsService(kServiceName) {}

    void reportResult(const Result& result) override { reportServiceResult(*this, result); }
    void run(const char*) override {}
    void requestStop() override {}
};

SessionService service;
ServiceLogger logger(&service);

[[noreturn]] void sessionUsage()
{
    logger.log("Usage: Harvox3Session [CONFIGURATION]");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    // The words of the command line joined again: the one text a Windows
    // program without a console receives.
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    char* arguments[] = {commandLine.data(), nullptr};
    return sessionWorkerMain(logger, 1, arguments, {sessionUsage, true});
}
