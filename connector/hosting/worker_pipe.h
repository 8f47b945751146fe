#pragma once
// The name of the pipe on which the worker of a user session serves.
#include <cstdint>
#include <string>

// "\\.\pipe\Orvak3\Session\<session>".
std::string getWorkerPipeName(uint32_t session);
