#pragma once
// What the service manager (service_control.cpp) and a service's dispatcher
// (service_dispatcher.cpp) share: where a service's control socket and lock
// file lie, and the form of a control request and its answer.
#include <cstdint>
#include <string>

#include "platform/services/service_control.h"

namespace harvox::platform {

// "<HARVOX_RUN_DIR>/service"; HARVOX_RUN_DIR defaults to /run/harvox3.
std::string serviceFolder();

// The folder, '/', the encoded name and the suffix (".sock", ".lock").
std::string serviceFile(const std::string& name, const char* suffix);

// Opens the service's lock file (read-only, or read-write and made when
// missing): a regular file, never through a link, never waiting. -1 with
// errno.
int openServiceLock(const std::string& name, bool create);

// A request is one uint32_t control code; the answer is this record.
struct ServiceAnswer {
    uint32_t error;
    ServiceStatus status;
};

// The environment that tells a started program it runs as a service.
extern const char kServiceNameVariable[];
extern const char kServiceReadyVariable[];

// How long a starter or controller waits for the daemon.
const int kServiceAnswerTimeoutMs = 30000;

}  // namespace harvox::platform
