#pragma once
// The pen-data guard of a pad device object: one thread at a time handles
// pen reports, a report that finds the guard taken is dropped rather than
// blocked, and a capture start or stop waits until no report is being
// handled, so that none is handled while the capture state changes.
// Reports that arrive while a start or stop waits are dropped as well.
//
// The guard is held only through a Hold, which leaves it when its scope
// ends, on every path out of it (a return, a throw).
#include <condition_variable>
#include <mutex>

class PenDataGuard {
public:
    class Hold {
    public:
        // A capture start or stop: waits until nobody else holds the guard.
        explicit Hold(PenDataGuard& guard) : mGuard(&guard) { guard.enter(); }
        // A pen report's attempt: holds the guard only when held() says so,
        // not while anyone holds it or waits for it.
        Hold(PenDataGuard& guard, std::try_to_lock_t) : mGuard(guard.tryEnter() ? &guard : nullptr) {}
        ~Hold()
        {
            if (mGuard != nullptr) {
                mGuard->leave();
            }
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        bool held() const { return mGuard != nullptr; }

    private:
        PenDataGuard* mGuard;
    };

private:
    bool tryEnter();
    void enter();
    void leave();

    std::mutex mLock;
    std::condition_variable mLeft;
    bool mHeld = false;
    int mWaiting = 0;
};
