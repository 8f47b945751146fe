/*
 * Waits in a loop on a semaphore; the first wait that runs out uncancelled calls the listener.
 */
#include "connector/api/timeout_thread.h"

#include "connector/api/capture_stream_writer.h"

TimeoutThread::TimeoutThread(Listener* listener, int milliseconds)
    : mListener(listener), mMilliseconds(milliseconds)
{
}

void TimeoutThread::run()
{
    while (mSemaphore.waitFor(mMilliseconds)) {
        if (mCancelled)
            return;
    }
    if (!mCancelled)
        mListener->timedOut();
}

void TimeoutThread::stop()
{
    // Set before the release, so the woken loop sees it.
    mCancelled = true;
    mSemaphore.release();
}

void TimeoutThread::sampleArrived()
{
    mSemaphore.release();
}
