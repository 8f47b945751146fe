/*
 * Holds the texts that the program's command line prints and the tests for its help and version
 * arguments. The usage summary is kept apart from the longer command help, so wrong usage shows
 * the summary alone while help shows both, followed by the configuration's keys. Both printing
 * functions end the process, so nothing after a call to them runs.
 */
#include "connector/hosting/program_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connector/config/config_keys.h"
#include "foundation/base/format_to_memory.h"
#include "foundation/net/tcp_connection.h"

namespace {

const char kUsage[] =
    "Usage: Harvox3 -install [CONFIGURATION]\n"
    "       Harvox3 -uninstall\n"
    "       Harvox3 -start\n"
    "       Harvox3 -stop\n"
    "       Harvox3 -session [-d] [CONFIGURATION]\n"
    "       Harvox3 -server [CONFIGURATION]\n"
    "       Harvox3 -version\n";

// Begins with an empty line because it is printed straight after kUsage. The exit codes listed
// here must agree with the std::exit calls below.
const char kCommands[] =
    "\n"
    "The signature capture service for web pages on this computer: an HTTP/JSON\n"
    "API on 127.0.0.1 that pages call with POST requests (docs/api.md).\n"
    "\n"
    "  -server             run the service in this console until Ctrl-C or SIGTERM\n"
    "                      (a running capture ends with \"stopped\"); a line on\n"
    "                      standard error tells when it listens\n"
    "  -session [-d]       run the worker of this user session on its pipe until\n"
    "                      Ctrl-C or SIGTERM; -d: messages on standard error, else\n"
    "                      to the event log (syslog)\n"
    "  -install            install the service \"Harvox Capture Service 3\" with the\n"
    "                      configuration, which is checked first (as root)\n"
    "  -start, -stop       start or stop the installed service\n"
    "  -uninstall          remove the installed service\n"
    "  -version, --version print the version\n"
    "  -h, --help          print this help\n"
    "\n"
    "Exit codes: 0 done (also after Ctrl-C or SIGTERM), 1 wrong usage (the usage\n"
    "on standard error), 2 failure (its message on standard error first).\n"
    "\n";

}  // namespace

void printUsage()
{
    std::fputs(kUsage, stderr);
    std::exit(1);
}

void printHelp()
{
    std::fputs(kUsage, stdout);
    std::fputs(kCommands, stdout);
    std::fputs(configurationHelp().c_str(), stdout);
    // Flushed here because std::exit would flush too, but without letting a failed write change
    // the exit code: help that could not be written gives 2.
    std::exit(std::fflush(stdout) == 0 ? 0 : 2);
}

std::string versionText()
{
    return de::quorvel::nubex::formatString("Harvox3 %d.%d.%d.%d", 3, 0, 2, 14);
}

bool isHelpOption(const char* argument)
{
    // Whole, case-sensitive matches: "-help" is not taken. The argument must not be null.
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

bool isVersionOption(const char* argument)
{
    return std::strcmp(argument, "-version") == 0 || std::strcmp(argument, "--version") == 0;
}

const char* startWinSock()
{
    // The message is a string literal, so the caller must not free it.
    return de::quorvel::nubex::TCPConnection::initWinSock() == 0 ? nullptr
                                                                 : "cannot initialize WinSock";
}
