#include "foundation/base/stopwatch.h"

#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {

namespace platform = harvox::platform;

Stopwatch::Stopwatch(bool running) : mAccumulated(0), mStartTick(0), mRunning(false)
{
    if (running)
        start();
}

int Stopwatch::getElapsed() const
{
    if (!mRunning)
        return mAccumulated;
    // Tick arithmetic is modulo 2^32, so a wrap of the count in between
    // does not disturb the difference.
    return static_cast<int>(platform::tickCount() + static_cast<uint32_t>(mAccumulated) - mStartTick);
}

bool Stopwatch::reset()
{
    mAccumulated = 0;
    if (mRunning)
        mStartTick = platform::tickCount();
    return true;
}

bool Stopwatch::start()
{
    if (!mRunning) {
        mStartTick = platform::tickCount();
        mRunning = true;
    }
    return true;
}

}  // namespace de::quorvel::nubex
