#pragma once
// Waiting in tests until a worker serves the pipe of its session.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "connector/worker_connection.h"

// True once listSessionWorkers names the session; false after 10 seconds.
inline bool waitForWorker(uint32_t session)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::vector<uint32_t> served = listSessionWorkers();
        if (std::find(served.begin(), served.end(), session) != served.end())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
