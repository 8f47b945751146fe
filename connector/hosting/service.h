#pragma once
// The Windows service of the capture server and its loopback front end,
// which "-server" also runs in a console.
#include <memory>
#include <mutex>
#include <string>

#include "connector/devices/capture_device.h"
#include "connector/api/capture_server.h"
#include "connector/hosting/service_logger.h"
#include "connector/hosting/tcp_front_end.h"
#include "foundation/service/windows_service.h"

class Service : public de::quorvel::nubex::WindowsService {
public:
    Service();
    // Stops and deletes the front end, then the capture server and the
    // device list.
    ~Service() override;

    ServiceLogger& getLogger() { return mLogger; }

    // Checks the configuration before installing the service.
    Result install(const char* configuration) override;
    void reportResult(const Result& result) override;
    // The front end; returns when it has ended.
    void run(const char* configuration) override;
    // Any thread: asks a running (or starting) front end to stop.
    void requestStop() override;

private:
    // Outside the service manager failures end the process with exit code
    // 2; under it the front end just returns.
    void fail(const std::string& text, bool exitOutsideServiceManager);
    // Runs the front end until it stops or fails, then shuts the devices
    // down; the server's result.
    int runFrontEnd(TcpServer* server, const de::quorvel::nubex::TCPServer::Config& config);

    ServiceLogger mLogger;
    std::mutex mLock;  // guards mTcpServer and mStopRequested
    bool mStopRequested = false;
    std::unique_ptr<CaptureDevices> mDevices;
    std::unique_ptr<CaptureServer> mCaptureServer;
    std::unique_ptr<TcpServer> mTcpServer;
};

// The service name, also its display name and description.
extern const char kServiceName[];

// Reports a result of the service framework: to the event log under the
// service manager, else to standard error, a system error's number with its
// meaning in words.
void reportServiceResult(de::quorvel::nubex::WindowsService& service,
                         const de::quorvel::nubex::WindowsService::Result& result);
