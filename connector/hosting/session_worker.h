#pragma once
// The per-session worker: the capture server behind the named pipe of the
// worker's session, one thread per pipe client.
#include "connector/hosting/service_logger.h"

// What the program that runs the worker adds to it.
struct SessionWorkerRole {
    // Reports the program's usage and ends the process with exit code 1.
    void (*usage)();
    // The capture server's session-worker mark: the certificate plugin runs
    // hidden, its standard error on the null device.
    bool sessionWorkerMark;
};

// arguments: "-d" first logs to standard error, then an optional
// configuration; a further argument calls the role's usage. Returns the exit
// code: 0 when the pipe server has returned, 2 when a start-up step failed.
int sessionWorkerMain(ServiceLogger& logger, int argc, char** argv, const SessionWorkerRole& role);
