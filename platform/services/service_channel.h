#pragma once
// What the service manager (service_control.cpp) and a service's dispatcher
// (service_dispatcher.cpp) share: where a service's control socket and lock
// file lie, and the form of a control request and its answer.
#include <cstdint>
#include <string>

#include "platform/files/checked_file.h"
#include "platform/services/service_control.h"

namespace harvox::platform {

// "<HARVOX_RUN_DIR>/service"; HARVOX_RUN_DIR defaults to /run/harvox3.
std::string serviceFolder();

// The folder, '/', the encoded name and the suffix (".sock", ".lock").
std::string serviceFile(const std::string& name, const char* suffix);

// Opens the services' folder (O_PATH), made with its parents when missing:
// it and every folder above it may be changed only by root and this
// process's user, and no link of another user leads there (the folder walk
// of checked_file.h). -1 with errno; EACCES with refusal filled when it is
// refused.
int openServiceFolder(FolderRefusal* refusal);

// Opens the service's lock file (read-only, or read-write and made when
// missing): a regular file, never through a link, never waiting. -1 with
// errno.
int openServiceLock(const std::string& name, bool create);

// Takes the service's lock (flock) on the file that openServiceLock opens,
// without waiting; create makes the lock file when there is none. The descriptor that holds it, or -1 with errno
// (EWOULDBLOCK: the service runs; ENOENT: no lock file and create false).
// The lock counts only on the file that bears the name now: one that its
// last holder removed meanwhile is let go, and the name opened again.
int lockServiceFile(const std::string& name, bool create);

// With the lock held (lockServiceFile): removes the control socket and the
// lock file (when the name still leads to the file locked) in the folder
// walked as the lock's, then closes the lock.
void removeServiceFiles(const std::string& name, int lock);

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
