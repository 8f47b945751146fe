#pragma once
// Waiting in tests for what other threads record.
#include <chrono>
#include <condition_variable>
#include <mutex>

// Waits (at most 20 s) until test() holds; false on time-out. test takes
// the lock itself, so a change made while it runs is seen by the next
// look, at most 20 ms later.
template <typename Test>
bool waitForChange(std::mutex& lock, std::condition_variable& changed, Test test)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (test()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::milliseconds(20));
    }
}
