// Harvox3Session: the per-session worker as a program of its own, started in
// a user's session by whatever launches programs there. Its command line is
// one text: exactly "-d" logs to standard error instead of the event log;
// exactly "-h" or "--help" prints the help, "-version" or "--version" the
// version line, both to standard output; anything else is the
// configuration.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "connector/config/config_keys.h"
#include "connector/hosting/program_support.h"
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

const char kHelp[] =
    "Usage: Harvox3Session [-d | CONFIGURATION]\n"
    "\n"
    "The worker of this user session: serves the capture API on the session's\n"
    "pipe (or on that of the session that forward= names) until SIGINT or\n"
    "SIGTERM (a running capture ends with \"stopped\"). The command line is one\n"
    "text: exactly -d sends the messages to standard error, else they go to the\n"
    "event log (syslog); anything else is the configuration.\n"
    "\n"
    "  -version, --version print the version\n"
    "  -h, --help          print this help\n"
    "\n"
    "Exit codes: 0 done (also when another worker serves the session already),\n"
    "2 failure (its message on standard error, and in the event log unless -d).\n"
    "\n";

// Answers the help and the version on standard output, not in the log: a
// person asked for them. Returns only when the text asks for neither.
void answerHelpOrVersion(const std::string& commandLine)
{
    if (isHelpOption(commandLine.c_str())) {
        std::fputs(kHelp, stdout);
        std::fputs(configurationHelp().c_str(), stdout);
    } else if (isVersionOption(commandLine.c_str())) {
        std::printf("%s\n", versionText().c_str());
    } else {
        return;
    }
    std::exit(std::fflush(stdout) == 0 ? 0 : 2);
}

}  // namespace

int main(int argc, char** argv)
{
    // The words of the command line joined again: the one text a Windows
    // program without a console receives.
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    answerHelpOrVersion(commandLine);
    char* arguments[] = {commandLine.data(), nullptr};
    return sessionWorkerMain(logger, 1, arguments, {sessionUsage, true});
}
