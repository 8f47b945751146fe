// Plimsor: drives the capture API without the service, over TCP on
// 127.0.0.1, a named pipe, or request files answered on standard output,
// and converts PadEntryOptions documents between XML and JSON.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "connector/api/capture_server.h"
#include "connector/config/config_keys.h"
#include "connector/devices/mock_devices.h"
#include "connector/devices/pad_devices.h"
#include "connector/hosting/console_stop.h"
#include "connector/hosting/program_support.h"
#include "connector/hosting/worker_pipe_server.h"
#include "foundation/base/cmd_line.h"
#include "foundation/net/file_connection.h"
#include "programs/plimsor/console_servers.h"
#include "programs/plimsor/one_shots.h"
#include "programs/plimsor/usage.h"

using de::quorvel::nubex::CmdLine;
using de::quorvel::nubex::CmdLineError;
using de::quorvel::nubex::TCPServer;
using de::quorvel::nubex::TCPThreadServer;
using plimsor::ConsoleLogger;
using plimsor::ConsoleTcpServer;
using plimsor::StopThread;

namespace {

// Shared by the capture server, the pad devices and both servers. At file scope it outlives them
// all, since they are locals of the functions below.
ConsoleLogger consoleLogger;

// Filled by the option loop in testMain, which lets the program go on only when exactly one of
// port, pipePath and files is set.
struct Options {
    std::string serverText;
    bool mock = false;
    // What follows "-m" in the same argument: "-msamples=2" gives "samples=2".
    std::string mockText;
    bool verbose = false;
    // Negative: no stop timer. 0 is a real stop time and ends the wait at once.
    int stopSeconds = -1;
    unsigned port = 0;  // 0: not given
    const char* pipePath = nullptr;
    bool files = false;
};

// Runs the server's accept loop with a stop timer when one was asked for;
// the exit code. SIGINT and SIGTERM stop it as they stop the service: a
// running capture first ends with "stopped", then the server.
template <typename Server, typename Run>
int serve(CaptureServer* captureServer, Server& server, int stopSeconds, Run run)
{
    // Stays empty without a stop time, so that the server then runs until a signal or an error
    // ends it.
    std::unique_ptr<StopThread<Server>> stopThread;
    if (stopSeconds >= 0) {
        stopThread.reset(new StopThread<Server>(&server, stopSeconds));
        stopThread->start();
    }
    int result;
    {
        // Lives only as long as run() does. The capture is ended before server.stop(), so that its
        // last event can still go out over a connection of the running server.
        const ConsoleStop consoleStop([captureServer, &server] {
            captureServer->endCapture(kCaptureAnswerMs);
            server.stop();
        });
        result = run();
    }
    if (stopThread) {
        // When run() returned before the stop time, the release spares join() the rest of the
        // wait. The thread then still calls stop() on the server, so it must be joined while the
        // caller's server object exists.
        stopThread->release();
        stopThread->join();
    }
    // run() results 0 and 6 both count as a normal end; every other result becomes exit code 2.
    return result == 0 || result == 6 ? 0 : 2;
}

int serveTcp(CaptureServer* captureServer, const Options& options)
{
    if (const char* error = startWinSock()) {
        std::fprintf(stderr, "%s\n", error);
        return 2;
    }
    TCPServer::Config config;
    config.host = "127.0.0.1";
    config.port = std::to_string(options.port);
    config.IPv6 = false;
    ConsoleTcpServer server(captureServer, &consoleLogger);
    // Through this reference serve() and StopThread are instantiated for the base class, while the
    // lambda below calls run() on the derived server.
    TCPThreadServer& base = server;
    int result = 0;
    // The lambda keeps the raw result as well as returning it: serve() reduces it to 0 or 2, but
    // startFailure() needs the original.
    const int exitCode =
        serve(captureServer, base, options.stopSeconds, [&] { return result = server.run(config); });
    const std::string failure = server.startFailure(result, options.port);
    if (!failure.empty())
        std::fprintf(stderr, "%s\n", failure.c_str());
    return exitCode;
}

int servePipe(CaptureServer* captureServer, const Options& options)
{
    // The default access: root and this process's user.
    WorkerPipeServer server(&consoleLogger, nullptr, captureServer, false);
    // As in serveTcp, the base class is what serve() and its stop timer work on.
    NamedPipeThreadServer& base = server;
    return serve(captureServer, base, options.stopSeconds, [&] { return server.run(options.pipePath); });
}

// Takes the rest of the command line as file names and answers them in order with the same capture
// server, so state left by one request is there for the next. The first file that cannot be opened
// ends the process.
int serveFiles(CaptureServer* captureServer, CmdLine& line)
{
    bool first = true;
    while (const char* path = line.optionalArgument()) {
        // Printed before the next file is opened, so it also follows the last answer when that
        // open fails.
        if (!first)
            std::printf("\n%s\n", std::string(57, '-').c_str());
        first = false;
        FILE* file = std::fopen(path, "r");
        if (file == nullptr) {
            std::perror(path);
            // std::exit flushes the stdio buffers, so the answers to the earlier files still come
            // out.
            std::exit(2);
        }
        {
            // The inner block destroys the connection before fclose, while its file is still open.
            FileConnection connection(file, stdout, false);
            captureServer->handleConnection(connection, nullptr);
        }
        std::fclose(file);
    }
    return flushStandardOutput();
}

int testMain(int, char** argv)
{
    // Output to a closed pipe is an error to report, not a signal.
    signal(SIGPIPE, SIG_IGN);
    CmdLine line(argv + 1);
    Options options;
    try {
        // Ends at the first argument that is no option. The one-shot functions return from inside
        // the loop and read their own arguments from the same line; their CmdLineError is caught
        // below too.
        while (const char* option = line.getOption()) {
            if (std::strcmp(option, "-c") == 0) {
                options.serverText = line.getArgument();
            } else if (std::strcmp(option, "-f") == 0) {
                options.files = true;
            } else if (std::strncmp(option, "-m", 2) == 0) {
                options.mock = true;
                // Only the first two characters were compared, so every option that begins with
                // "-m" lands here, with its remainder as the configuration.
                options.mockText = option + 2;
            } else if (std::strcmp(option, "-p") == 0) {
                // A port outside 1 to 65535 would wrap to another one.
                options.port = static_cast<unsigned>(CmdLine::toInteger(line.getArgument(), 1, 65535));
            } else if (std::strcmp(option, "-np") == 0) {
                options.pipePath = line.getArgument();
            } else if (std::strcmp(option, "-s") == 0) {
                // The upper limit keeps the milliseconds in StopThread within an int: 99999 * 1000
                // is 99,999,000.
                options.stopSeconds = CmdLine::toInteger(line.getArgument(), 0, 99999);
            } else if (std::strcmp(option, "-v") == 0) {
                options.verbose = true;
            } else if (isVersionOption(option)) {
                std::printf("%s\n", versionText().c_str());
                return flushStandardOutput();
            } else if (isHelpOption(option)) {
                testHelp();
                return flushStandardOutput();
            } else if (std::strcmp(option, "-peo") == 0) {
                return checkPadEntryOptions(line);
            } else if (std::strcmp(option, "-j2x") == 0) {
                return convertJsonFileToXml(line);
            } else if (std::strcmp(option, "-x2j") == 0) {
                return convertXmlFileToJson(line);
            } else {
                testUsage();
            }
        }
        // Counts the ways of serving: "-m" alone gives 0 and "-p 1 -np a" gives 2, both wrong
        // usage. Port 0 can stand for "not given" because toInteger accepts nothing below 1.
        if ((options.port != 0) + (options.pipePath != nullptr) + options.files != 1)
            testUsage();
        // With "-f" the remaining arguments are the file names, which serveFiles reads later.
        if (!options.files)
            line.end();
    } catch (const CmdLineError&) {
        // Does not return, so the code below sees only a valid command line.
        testUsage();
    }

    // Declared before the capture server, which keeps a pointer to it, and therefore destroyed
    // after it.
    const std::unique_ptr<CaptureDevices> devices(
        options.mock ? new MockDevices(options.mockText) : createPadDevices(&consoleLogger));
    CaptureServer captureServer(&consoleLogger, devices.get(), options.verbose);
    std::string errorText;
    if (!options.serverText.empty() && !captureServer.configure(options.serverText.c_str(), &errorText)) {
        std::fprintf(stderr, "%s\n", errorText.c_str());
        return 2;
    }
    int result;
    if (options.port != 0)
        result = serveTcp(&captureServer, options);
    else if (options.pipePath != nullptr)
        result = servePipe(&captureServer, options);
    else
        result = serveFiles(&captureServer, line);
    // Comes only after serving has ended, when no server loop runs any more.
    devices->shutdown();
    return result;
}

}  // namespace

namespace {

// plimsor_test.cpp holds its own copy and compares it exactly, so the two must change together.
const char kUsage[] =
    "Usage: Plimsor [-m[CONFIG]] [-c CONFIG] [-s STOP] [-v] -p PORT\n"
    "       Plimsor [-m[CONFIG]] [-c CONFIG] [-s STOP] [-v] -np NAMED_PIPE_PATH\n"
    "       Plimsor [-m[CONFIG]] [-c CONFIG] -f FILE...\n"
    "       Plimsor -peo FILE\n"
    "       Plimsor -j2x FILE\n"
    "       Plimsor -x2j [-c] FILE\n"
    "       Plimsor -version\n";

// Must end with the "Server keys:" heading, because testHelp writes those keys directly after it.
const char kOptions[] =
    "\n"
    "A test tool: the capture API of the service without the service, over TCP,\n"
    "a named pipe or request files, with mock devices or the pads of this\n"
    "computer; and conversions of PadEntryOptions documents. SIGINT and SIGTERM\n"
    "stop a server as they stop the service: a running capture ends with\n"
    "\"stopped\" first, and the exit code is 0.\n"
    "\n"
    "  -m[CONFIG]          the mock devices, CONFIG their keys (below): inline\n"
    "                      pairs or a file with a [MockDevice] section\n"
    "  -c CONFIG           the server keys (below): inline pairs or a file with a\n"
    "                      [Server] section\n"
    "  -s STOP             stop the server after STOP seconds (0 to 99999)\n"
    "  -v                  print the key agreement's secret and both session keys of\n"
    "                      every encrypted /capture/start on standard output\n"
    "  -p PORT             serve the API on 127.0.0.1:PORT (1 to 65535)\n"
    "  -np PATH            serve it on a named pipe, e.g. '\\\\.\\pipe\\Test'\n"
    "  -f FILE...          answer the HTTP request of each file on standard output\n"
    "  -peo FILE           check a PadEntryOptions document\n"
    "  -j2x FILE           convert a PadEntryOptions document from JSON to XML\n"
    "  -x2j [-c] FILE      ... from XML to JSON; -c converts the pictures too\n"
    "  -version, --version print the version\n"
    "  -h, --help          print this help\n"
    "\n"
    "Exit codes: 0 done, 1 wrong usage (the usage on standard error), 2 failure.\n"
    "\n"
    "Server keys:\n";

}  // namespace

void testUsage()
{
    std::fputs(kUsage, stderr);
    std::exit(1);
}

void testHelp()
{
    std::fputs(kUsage, stdout);
    std::fputs(kOptions, stdout);
    // The key lists come from configKeyLines, so this help text needs no change when keys are
    // added there.
    std::fputs(configKeyLines(KeyGroup::kServer).c_str(), stdout);
    std::fputs("\nMock-device keys:\n", stdout);
    std::fputs(configKeyLines(KeyGroup::kMock).c_str(), stdout);
}

int main(int argc, char** argv)
{
    return testMain(argc, argv);
}
