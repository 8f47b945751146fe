#pragma once
// The service's side of the service manager (platform/services/service_control.h):
// in a program that the manager started, the dispatcher runs the service's
// main function on a thread of its own, takes control requests on the
// service's control socket and hands them to the registered handler on the
// dispatcher's own thread, and returns when the service reports that it has
// stopped.
#include <cstdint>

#include "platform/services/service_control.h"

namespace harvox::platform {

using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceControlHandler = void (*)(uint32_t control);

// True when the service manager started this process: it set
// HARVOX_SERVICE_NAME and HARVOX_SERVICE_READY_FD, the descriptor of a
// socket on which the starter waits.
bool startedByServiceManager();

// Runs the dispatcher for the one service of this process: returns 0 after
// the service reported stopped, 1063 when the process was not started by
// the service manager, 1056 when another process already serves the name,
// or the error of setting up the control socket. The service's main
// function gets argc 1 and the service name as argv[0].
unsigned long runServiceDispatcher(const char* name, ServiceMainFunction serviceMain);

// Registers the handler of the controls; 0, or 1063 outside a dispatcher.
unsigned long registerServiceControlHandler(ServiceControlHandler handler);

// Reports the service's status to the manager; 0, or 1063 outside a
// dispatcher. Safe from any thread. Reporting kServiceStopped ends the
// dispatcher.
unsigned long setServiceStatus(const ServiceStatus& status);

}  // namespace harvox::platform
