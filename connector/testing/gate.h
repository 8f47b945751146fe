#pragma once
// A point in the code under test where a thread can be held: once armed,
// the next thread that passes waits there until the test opens it.
#include <condition_variable>
#include <mutex>

class Gate {
public:
    void arm()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mArmed = true;
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mLock);
        if (!mArmed)
            return;
        mHeld = true;
        mChanged.wait(lock, [this] { return !mArmed; });
        mHeld = false;
    }
    bool armed()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mArmed;
    }
    bool held()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mHeld;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mArmed = false;
        }
        mChanged.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mArmed = false;
    bool mHeld = false;
};
