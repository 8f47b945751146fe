#pragma once
// Sends zero samples to the page until the device's first real sample, so
// that the stream starts at once: one per sample interval of the device (10
// ms when its rate is unknown), at most the given count.
#include "connector/common/stoppable_thread.h"
#include "foundation/base/counting_semaphore.h"

class Listener;

class DummySampleThread : public StoppableThread {
public:
    DummySampleThread(Listener* listener, int count, int sampleRate);

    void run() override;
    void stop() override;

private:
    Listener* mListener;
    int mCount;
    int mSampleRate;
    de::quorvel::nubex::CountingSemaphore mSemaphore;
};
