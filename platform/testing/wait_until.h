#pragma once
// The one way tests wait for what another thread or process brings about:
// look again and again until the condition holds or a generous bound has
// passed. The bound is meant never to be reached on a loaded machine; a test
// that needs a time-out as such measures it itself.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace harvox::testing {

constexpr std::chrono::seconds kWaitBound{30};

// Polls test() every few milliseconds (every interval when test() itself is
// costly: it starts a program, reads a large file); false when the bound
// passed first (test() is asked once more at the end, so a late success
// still counts).
template <typename Test>
bool waitUntil(Test test, std::chrono::milliseconds bound = kWaitBound,
               std::chrono::milliseconds interval = std::chrono::milliseconds(5))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (test()) {
            return true;
        }
        std::this_thread::sleep_for(interval);
    }
    return test();
}

// The same for state guarded by a lock and announced by a condition
// variable: wakes as soon as `changed` is signalled. test() takes the lock
// itself.
template <typename Test>
bool waitUntil(std::mutex& lock, std::condition_variable& changed, Test test,
               std::chrono::milliseconds bound = kWaitBound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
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

}  // namespace harvox::testing
