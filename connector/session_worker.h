#pragma once
// The per-session worker: the capture server behind the named pipe of the
// worker's session, one thread per pipe client.
#include "connector/service_logger.h"

// arguments: what follows "-session" ("-d" first logs to standard error,
// then an optional configuration). Returns the exit code: 0 when the pipe
// server has returned, 2 when a start-up step failed.
int sessionWorkerMain(ServiceLogger& logger, int argc, char** argv);
