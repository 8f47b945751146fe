#pragma once
// The service's side of the worker pipes: which workers run, and opening a
// worker's pipe as a client.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connector/common/logger.h"
#include "foundation/net/windows_handle_connection.h"

// True when a pipe name (after "\\.\pipe\") is "Orvak3\Session\" (any case)
// and a decimal session number below 2^32, nothing after it.
bool parseWorkerPipeName(const std::string& name, uint32_t* session);

// The sessions whose workers serve their pipes now, in listing order; empty
// when the pipes cannot be listed.
std::vector<uint32_t> listSessionWorkers();

// Opens the pipe of the session's worker as a client, without waiting for a
// busy pipe. A worker that does not run as root or as the session's user
// counts as not reachable. On success the new connection replaces *kept.
// False with *errorText, which is also logged.
bool connectWorkerPipe(Logger* logger, uint32_t session, std::unique_ptr<WindowsHandleConnection>* kept,
                       std::string* errorText);
