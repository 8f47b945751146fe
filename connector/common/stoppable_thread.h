#pragma once
// A thread of a capture that its owner can ask to end early: stop() makes
// run() return soon; stopAndJoin() also waits for it.
#include "foundation/base/thread.h"

class StoppableThread : public de::quorvel::nubex::Thread {
public:
    virtual void stop() = 0;
    // stop(), then join(); harmless on a thread that never started.
    void stopAndJoin();
};
