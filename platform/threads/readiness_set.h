#pragma once
// Threads waiting for many descriptors at once (epoll): each descriptor is
// watched for one event, its data or its peer's hang-up, and once it has
// been reported (to one waiting thread) it is watched no more until it is
// watched again, so that the thread that takes it over owns it alone. A
// wake event in the set ends a wait from another thread.
#include <atomic>
#include <cstddef>

namespace harvox::platform {

class ReadinessSet {
public:
    ReadinessSet();
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // False when the set or its wake event could not be made (errno set).
    bool isOpen() const;

    // Reports the descriptor once, with its key, when it is readable or its
    // peer hangs up (at once when that holds already). again: the
    // descriptor was watched before (and has been reported). False with
    // errno on failure.
    bool watchOnce(int descriptor, void* key, bool again);
    // Watches the descriptor no more (before it is closed while watched).
    void forget(int descriptor);
    // Ends the current or the next wait (any thread).
    void wake();
    // Ends every current and later wait, for good (any thread).
    void endWaits();

    // Waits at most timeoutMs milliseconds (-1: no limit) and stores the
    // keys of the descriptors reported, at most capacity; woken tells
    // whether wake was called since the last wait. The number of keys, or
    // -1 with errno.
    int wait(void** keys, size_t capacity, int timeoutMs, bool* woken);

private:
    int mSet;
    int mWake;
    std::atomic<bool> mEnded{false};  // the wake event stays set
};

}  // namespace harvox::platform
