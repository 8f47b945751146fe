#pragma once
// Threads waiting for many descriptors at once (epoll): each descriptor is
// watched for good, from watch until it is closed, and reported
// with its token, to one waiting thread, each time bytes arrive or its peer
// hangs up (edge-triggered): nothing is armed again between two reports. A
// report may come at any time, also while another thread serves the
// descriptor, or after it was closed: the token tells the caller whose it is
// (ClaimTable). A wake event in the set ends a wait from another thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace harvox::platform {

class ReadinessSet {
public:
    // A descriptor reported: its token, and whether its peer had ended its
    // sending side, or hung up, by then (bytes that will never be followed
    // by another report).
    struct Report {
        uint64_t token;
        bool peerEnded;
    };

    ReadinessSet();
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // False when the set or its wake event could not be made (errno set).
    bool isOpen() const;

    // Reports the descriptor with its token (never 0) each time bytes
    // arrive or its peer hangs up, and once at once when it is readable
    // already. False with errno on failure.
    bool watch(int descriptor, uint64_t token);
    // Ends the current or the next wait (any thread).
    void wake();
    // Ends every current and later wait, for good (any thread).
    void endWaits();

    // Waits at most timeoutMs milliseconds (-1: no limit) and stores the
    // reports of the descriptors, at most capacity; woken tells whether
    // wake was called since the last wait. The number of reports, or -1
    // with errno.
    int wait(Report* reports, size_t capacity, int timeoutMs, bool* woken);

private:
    int mSet;
    int mWake;
    std::atomic<bool> mEnded{false};  // the wake event stays set
};

}  // namespace harvox::platform
