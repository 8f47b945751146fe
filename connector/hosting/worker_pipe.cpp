/*
 * Builds a worker's pipe name, whose part after "\\.\pipe\" parseWorkerPipeName reads back.
 */
#include "connector/hosting/worker_pipe.h"

std::string getWorkerPipeName(uint32_t session)
{
    return "\\\\.\\pipe\\Orvak3\\Session\\" + std::to_string(session);
}
