#pragma once
// The pen-data guard of a pad device object: one thread at a time handles
// pen reports, a report that finds the guard taken is dropped rather than
// blocked, and a capture start or stop waits until no report is being
// handled, so that none is handled while the capture state changes.
// Reports that arrive while a start or stop waits are dropped as well.
#include <condition_variable>
#include <mutex>

class PenDataGuard {
public:
    // A pen report's attempt: true when it holds the guard now, false (the
    // report is dropped) while anyone holds it or waits for it.
    bool tryEnter();
    // Waits until nobody else holds the guard, then holds it.
    void enter();
    void leave();

private:
    std::mutex mLock;
    std::condition_variable mLeft;
    bool mHeld = false;
    int mWaiting = 0;
};
