#pragma once
// Ends a capture when no sample arrives for the time-out: every real sample
// starts the wait again.
#include <atomic>

#include "connector/common/stoppable_thread.h"
#include "foundation/base/counting_semaphore.h"

class Listener;

class TimeoutThread : public StoppableThread {
public:
    TimeoutThread(Listener* listener, int milliseconds);

    void run() override;
    void stop() override;
    // A real sample arrived: the idle time starts again.
    void sampleArrived();

private:
    Listener* mListener;
    int mMilliseconds;
    std::atomic<bool> mCancelled{false};
    de::quorvel::nubex::CountingSemaphore mSemaphore;
};
