/*
 * The run loop counts the samples down and uses the semaphore as an interruptible sleep, so stop()
 * ends the wait early.
 */
#include "connector/api/dummy_sample_thread.h"

#include "connector/api/capture_stream_writer.h"

DummySampleThread::DummySampleThread(Listener* listener, int count, int sampleRate)
    : mListener(listener), mCount(count), mSampleRate(sampleRate)
{
}

void DummySampleThread::run()
{
    int interval = 10;
    // Integer division: a rate of 400 gives 2 ms, while 2000 gives 0, which is raised to 1.
    if (mSampleRate > 0)
        interval = 1000 / mSampleRate > 1 ? 1000 / mSampleRate : 1;
    while (mCount > 0) {
        --mCount;
        if (!mListener->sendDummySample() || mSemaphore.waitFor(interval))
            return;
    }
}

void DummySampleThread::stop()
{
    mSemaphore.release();
}
