#include "connector/hosting/session_worker.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connector/api/capture_server.h"
#include "connector/config/command_line_config.h"
#include "connector/devices/mock_devices.h"
#include "connector/devices/pad_devices.h"
#include "connector/hosting/console_stop.h"
#include "connector/hosting/worker_pipe.h"
#include "connector/hosting/worker_pipe_server.h"
#include "platform/net/local_pipe.h"
#include "platform/sessions/process_session.h"

namespace {

// A start-up failure ends the worker: its message goes to the log and, when
// that is not standard error already, to standard error as well, for
// whoever started the worker.
int fail(ServiceLogger& logger, const std::string& text)
{
    logger.log(text.c_str());
    if (logger.isEventLog())
        std::fprintf(stderr, "%s\n", text.c_str());
    return 2;
}

// A worker of root or of this user serves the session's pipe already:
// nothing is wrong, the session is served.
bool servedAlready(Logger& logger, const std::string& pipeName)
{
    if (!harvox::platform::isPipeServed(pipeName.c_str(), -1))
        return false;
    logger.warn((pipeName + " is served by another worker already; this one ends").c_str());
    return true;
}

}  // namespace

int sessionWorkerMain(ServiceLogger& logger, int argc, char** argv, const SessionWorkerRole& role)
{
    if (argc >= 1 && std::strcmp(argv[0], "-d") == 0) {
        logger.setEventLog(false);
        --argc;
        ++argv;
    }
    if (argc > 1) {
        role.usage();
        return 1;
    }
    const std::string configuration = argc == 1 ? argv[0] : "";

    std::string serverText, mockText, errorText;
    int port = 0;
    std::vector<std::string> warnings;
    if (!parseCommandLineConfiguration(configuration, &serverText, &mockText, &port, &errorText, &warnings))
        return fail(logger, errorText);
    for (const std::string& warning : warnings)
        logger.warn(warning.c_str());
    const std::unique_ptr<CaptureDevices> devices(
        mockText.empty() ? createPadDevices(&logger) : new MockDevices(mockText));
    CaptureServer captureServer(&logger, devices.get(), false);
    captureServer.setSessionWorkerFlag(role.sessionWorkerMark);
    if (!serverText.empty() && !captureServer.configure(serverText.c_str(), &errorText))
        return fail(logger, errorText);

    uint32_t session = 0;
    if (captureServer.getForward() >= 0)
        session = static_cast<uint32_t>(captureServer.getForward());
    else if (!harvox::platform::getProcessSession(harvox::platform::currentProcessId(), &session,
                                                  &errorText))
        return fail(logger, errorText);

    const std::string pipeName = getWorkerPipeName(session);
    if (servedAlready(logger, pipeName))
        return 0;
    // Root and the worker's own user may open the pipe, nobody else.
    const harvox::platform::PipeAccess access{-1};
    WorkerPipeServer server(&logger, &access, &captureServer);
    // A pipe that cannot be made or served ends the worker with an error
    // (the server logged why); only a stop (SIGINT, SIGTERM: a running
    // capture ends with "stopped" first), or a worker that came first, is a
    // clean end.
    int result;
    {
        const ConsoleStop consoleStop([&server] { server.stop(); });
        result = server.run(pipeName.c_str());
    }
    if (result == de::quorvel::nubex::kIoStopped || servedAlready(logger, pipeName))
        return 0;
    return fail(logger, "cannot serve the worker pipe");
}
