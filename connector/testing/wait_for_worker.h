#pragma once
// Waiting in tests until a worker serves the pipe of its session.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "connector/hosting/worker_connection.h"
#include "platform/testing/wait_until.h"

// True once listSessionWorkers names the session; false when the tests'
// bound of a wait passed first.
inline bool waitForWorker(uint32_t session)
{
    return harvox::testing::waitUntil([session] {
        const std::vector<uint32_t> served = listSessionWorkers();
        return std::find(served.begin(), served.end(), session) != served.end();
    });
}
