#pragma once
// A small service control manager: installs, removes, starts and controls
// services, in place of the Windows service control manager.
//
// The service database is the registry store: HKLM
// "SYSTEM\CurrentControlSet\Services\<name>" with "Type", "Start",
// "ErrorControl", "ImagePath", "DisplayName" and "ObjectName"; a service
// exists when its key has a "Type". Changing the database needs write
// access to HKLM (root, in practice).
//
// Starting runs the service's program as a detached daemon (own session,
// standard handles on /dev/null, working folder "/", the starter's
// environment) with HARVOX_SERVICE_NAME and HARVOX_SERVICE_READY_FD set; its
// dispatcher (platform/services/service_dispatcher.h) answers control requests on the
// socket "<HARVOX_RUN_DIR>/service/<name>.sock" (HARVOX_RUN_DIR default
// /run/harvox3; the name as encodeEndpointName gives it) and holds
// "<name>.lock" while it runs. Only root and the service's own user may send
// controls; the starter and the controller check the daemon the same way.
// SIGTERM to the daemon is a stop control.
//
// Results are Windows error numbers: 1073 exists already, 1060 does not
// exist, 1056 already running, 1062 not running, 1052 a control the service
// does not accept, 1061 a control it cannot take now (start or stop
// pending), 1053 no answer in time, 123 a name with '\' or '/', 5 no right
// to the database or the control channel; registry errors as the store
// gives them.
#include <cstdint>
#include <string>

namespace harvox::platform {

enum ServiceState : uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,
};

enum ServiceControl : uint32_t {
    kControlStop = 1,
    kControlPause = 2,
    kControlContinue = 3,
    kControlInterrogate = 4,
    kControlShutdown = 5,
};

enum ServiceAccept : uint32_t {
    kAcceptStop = 1,
    kAcceptPauseContinue = 2,
    kAcceptShutdown = 4,
};

enum ServiceType : uint32_t {
    kServiceOwnProcess = 0x10,
    kServiceInteractive = 0x100,
};

enum ServiceStartType : uint32_t {
    kServiceAutoStart = 2,
    kServiceDemandStart = 3,
};

struct ServiceStatus {
    uint32_t serviceType;
    uint32_t currentState;
    uint32_t controlsAccepted;
    uint32_t win32ExitCode;
    uint32_t serviceSpecificExitCode;
    uint32_t checkPoint;
    uint32_t waitHint;
};

// 0 when this process may change the service database, else 5.
unsigned long openServiceManager();

// Enters a service; the program is stored as the service's image path.
unsigned long createService(const char* name, const char* displayName, uint32_t serviceType, uint32_t startType,
                            const char* program);

// 0 when the service exists, else 1060 (or 123, or a store error).
unsigned long openService(const char* name);

// Removes the service's key with everything below it. A running service
// goes on until it stops.
unsigned long deleteService(const char* name);

// Starts the service's program and returns once its dispatcher is ready (or
// failed); it does not wait for the service to report running.
unsigned long startService(const char* name);

// Sends a control to the running service; *status receives its status.
unsigned long controlService(const char* name, uint32_t control, ServiceStatus* status);

// True while a dispatcher of the service runs.
bool serviceRunning(const char* name);

// Why no service can keep its lock and control socket in the run folder
// ("<HARVOX_RUN_DIR>/service", made when missing): it or a folder above it
// may be changed by a user other than root and this process's, or a link of
// theirs leads there ("the run folder <folder> is refused: <why>"). Empty
// when it can; a dispatcher refuses such a folder too.
std::string serviceRunFolderProblem();

// The running program's own file; empty when it cannot be read.
std::string programFile();

}  // namespace harvox::platform
