/*
 * Runs one session worker from its arguments to its exit code. It parses the configuration, picks
 * the devices, configures the capture server, determines the session number and then serves that
 * session's pipe until run returns. Each step needs the results of the ones before it, and a
 * failing step logs its reason and ends the worker.
 */
#include "connector/session_worker.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "connector/capture_server.h"
#include "connector/command_line_config.h"
#include "connector/mock_devices.h"
#include "connector/pad_devices.h"
#include "connector/worker_pipe.h"
#include "connector/worker_pipe_server.h"
#include "platform/process_session.h"

namespace {

// Gives failures exit code 2, apart from the 1 for wrong usage.
int fail(Logger& logger, const std::string& text)
{
    logger.log(text.c_str());
    return 2;
}

}  // namespace

int sessionWorkerMain(ServiceLogger& logger, int argc, char** argv, const SessionWorkerRole& role)
{
    // Recognised only in first place; removing it makes argv[0] the configuration in both forms of
    // the call.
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
    if (!parseCommandLineConfiguration(configuration, &serverText, &mockText, &port, &errorText))
        return fail(logger, errorText);
    // Declared before the capture server, which gets only the raw pointer, so the devices are
    // destroyed after it.
    const std::unique_ptr<CaptureDevices> devices(
        mockText.empty() ? createPadDevices(&logger) : new MockDevices(mockText));
    CaptureServer captureServer(&logger, devices.get(), false);
    captureServer.setSessionWorkerFlag(role.sessionWorkerMark);
    if (!serverText.empty() && !captureServer.configure(serverText.c_str(), &errorText))
        return fail(logger, errorText);

    uint32_t session = 0;
    // A forward value of 0 or more is itself the session number: with 3 the worker serves the pipe
    // of session 3, and its own session is not looked up.
    if (captureServer.getForward() >= 0)
        session = static_cast<uint32_t>(captureServer.getForward());
    else if (!harvox::platform::getProcessSession(harvox::platform::currentProcessId(), &session,
                                                  &errorText))
        return fail(logger, errorText);

    // Root and the worker's own user may open the pipe, nobody else.
    const harvox::platform::PipeAccess access{-1};
    WorkerPipeServer server(&logger, &access, &captureServer);
    // A pipe that cannot be made or served ends the worker with an error
    // (the server logged why); only a stop is a clean end.
    const int result = server.run(getWorkerPipeName(session).c_str());
    return result == de::quorvel::nubex::kIoStopped ? 0 : fail(logger, "cannot serve the worker pipe");
}
