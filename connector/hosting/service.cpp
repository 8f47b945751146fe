#include "connector/hosting/service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "connector/config/command_line_config.h"
#include "connector/hosting/connection_bound.h"
#include "connector/hosting/console_stop.h"
#include "connector/devices/mock_devices.h"
#include "connector/devices/pad_devices.h"
#include "connector/hosting/program_support.h"
#include "platform/net/descriptor_limit.h"
#include "platform/base/error_numbers.h"
#include "platform/base/memory_release.h"

using de::quorvel::nubex::TCPServer;
using de::quorvel::nubex::WindowsService;

const char kServiceName[] = "Harvox Capture Service 3";

namespace {

const int kResultText = 12;      // an error described by its text
const int kStartAutomatic = 1;
const int kInteractive = 1;

// Connection threads share few arenas: what a burst freed is reused and
// given back instead of staying in one arena per thread.
const int kAllocatorArenas = 2;

// Applies the server keys to a throw-away capture server.
bool checkServerKeys(const std::string& serverText, std::string* errorText)
{
    MockDevices devices{std::string()};
    CaptureServer server(nullptr, &devices, false);
    return server.configure(serverText.c_str(), errorText);
}

bool checkMockDevice(const std::string& mockText, std::string* errorText)
{
    MockDevices devices(mockText);
    std::unique_ptr<CaptureDevice> device(devices.openDefault(false));
    if (!device)
        *errorText = devices.getErrorText();
    return device != nullptr;
}

}  // namespace

Service::Service() : WindowsService(kServiceName), mLogger(this) {}

Service::~Service()
{
    mTcpServer.reset();
    mCaptureServer.reset();
    mDevices.reset();
}

Service::Result Service::install(const char* configuration)
{
    const std::string text = configuration != nullptr ? configuration : "";
    std::string serverText, mockText, errorText;
    int port = 0;
    std::vector<std::string> warnings;
    if (!parseCommandLineConfiguration(text, &serverText, &mockText, &port, &errorText, &warnings))
        return Result(kResultText, errorText.c_str(), 0);
    // Said to the person who installs, not to the event log.
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "%s\n", warning.c_str());
    if (!serverText.empty() && !checkServerKeys(serverText, &errorText))
        return Result(kResultText, errorText.c_str(), 0);
    if (!mockText.empty() && !checkMockDevice(mockText, &errorText))
        return Result(kResultText, errorText.c_str(), 0);
    return WindowsService::install(nullptr, configuration, kServiceName, kServiceName,
                                   kStartAutomatic, kInteractive);
}

void Service::reportResult(const Result& result)
{
    reportServiceResult(*this, result);
}

void reportServiceResult(WindowsService& service, const WindowsService::Result& result)
{
    if (service.isService()) {
        service.logEvent(result.getEventKind(), 0, 0, 1, result.toString().c_str());
        return;
    }
    // A person reads it: the number gets its meaning in words.
    std::string text = result.toString();
    if (result.code == WindowsService::Result::kSystemError) {
        text += " (" + harvox::platform::describeError(static_cast<unsigned long>(result.error));
        if (result.error == HX_ERROR_ACCESS_DENIED)
            text += ": run as root";
        text += ")";
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

void Service::fail(const std::string& text, bool exitOutsideServiceManager)
{
    reportResult(Result(kResultText, text.c_str(), 0));
    if (exitOutsideServiceManager && !isService())
        std::exit(2);
}

void Service::run(const char* configuration)
{
    if (!isService())
        mLogger.setEventLog(false);
    harvox::platform::limitAllocatorArenas(kAllocatorArenas);
    // The connection servers give it back once connections stop ending.
    harvox::platform::holdFreedMemoryUntilReleased();
    if (const char* error = startWinSock())
        return fail(error, true);
    std::string serverText, mockText, errorText;
    int port = 0;
    std::vector<std::string> warnings;
    if (!parseCommandLineConfiguration(configuration != nullptr ? configuration : "", &serverText,
                                       &mockText, &port, &errorText, &warnings))
        return fail(errorText, true);
    for (const std::string& warning : warnings)
        mLogger.warn(warning.c_str());

    // A mock device that cannot be opened is a configuration error, as
    // -install finds.
    if (!mockText.empty() && !checkMockDevice(mockText, &errorText))
        return fail(errorText, true);
    mDevices.reset(mockText.empty() ? createPadDevices(&mLogger) : new MockDevices(mockText));
    mCaptureServer.reset(new CaptureServer(&mLogger, mDevices.get(), false));
    if (!serverText.empty() && !mCaptureServer->configure(serverText.c_str(), &errorText))
        return fail(errorText, true);

    // Beyond the bound, new pages wait in the listen queue rather than be
    // accepted and dropped for want of descriptors.
    std::string lowered;
    const size_t bound = connectionBound(static_cast<size_t>(std::max(0, mCaptureServer->getMaxConnections())),
                                         harvox::platform::raiseDescriptorLimit(), &lowered);
    if (!lowered.empty())
        mLogger.warn(lowered.c_str());

    TCPServer::Config config;
    config.host = "127.0.0.1";
    config.port = std::to_string(port);
    config.IPv6 = false;
    TcpServer* server;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mTcpServer.reset(new TcpServer(mCaptureServer.get(), &mLogger));
        server = mTcpServer.get();
        server->setMaxConnections(bound);
        if (mStopRequested)
            server->stop();
    }
    int result;
    if (isService()) {
        result = runFrontEnd(server, config);
    } else {
        // In a console: a line once it listens, Ctrl-C and SIGTERM stop it.
        // The line says what listens: an API for the requests of pages, not a
        // page to open (a browser's GET is answered 405).
        const char* devices = mockText.empty() ? "the pads of this computer" : "mock devices";
        server->whenListening([server, devices] {
            std::fprintf(stderr,
                         "Harvox3 listens on http://127.0.0.1:%u with %s: a POST API for web pages "
                         "(docs/api.md), no page to open; Ctrl-C stops it\n",
                         server->getLocalPort(), devices);
        });
        const ConsoleStop consoleStop([this] { requestStop(); });
        result = runFrontEnd(server, config);
    }
    const std::string failure = server->startFailure(result, static_cast<unsigned>(port));
    if (result == 0 || result == de::quorvel::nubex::kIoStopped)
        return;
    if (!failure.empty())
        return fail(failure, true);
    if (!isService())
        std::exit(2);
}

int Service::runFrontEnd(TcpServer* server, const TCPServer::Config& config)
{
    const int result = server->run(config);
    mDevices->shutdown();
    return result;
}

void Service::requestStop()
{
    std::lock_guard<std::mutex> lock(mLock);
    mStopRequested = true;
    if (mTcpServer)
        mTcpServer->stop();
}
