#pragma once
// Millisecond stopwatch on the system's 32-bit tick count. Not synchronised:
// each stopwatch belongs to one user.
#include <cstdint>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class Stopwatch : private NonCopyable {
public:
    // Accumulated time 0; a running stopwatch starts its interval at once.
    explicit Stopwatch(bool running);

    // Accumulated milliseconds plus the running interval, if running.
    int getElapsed() const;
    // Accumulated time back to 0; a running interval restarts now. True.
    bool reset();
    // Starts the interval unless it runs already. True.
    bool start();

private:
    int mAccumulated;
    uint32_t mStartTick;
    bool mRunning;
};

}  // namespace de::quorvel::nubex
