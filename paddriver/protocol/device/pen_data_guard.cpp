/*
 * Lets one thread in at a time and puts those that wait ahead of those that only try; mLock covers
 * both the flag and the count.
 */
#include "paddriver/protocol/device/pen_data_guard.h"

bool PenDataGuard::tryEnter()
{
    std::lock_guard<std::mutex> lock(mLock);
    // Counting waiters here keeps a stream of reports from overtaking a start or stop that has not
    // woken yet.
    if (mHeld || mWaiting > 0) {
        return false;
    }
    mHeld = true;
    return true;
}

void PenDataGuard::enter()
{
    std::unique_lock<std::mutex> lock(mLock);
    ++mWaiting;
    mLeft.wait(lock, [this] { return !mHeld; });
    --mWaiting;
    mHeld = true;
}

void PenDataGuard::leave()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        mHeld = false;
    }
    mLeft.notify_all();
}
