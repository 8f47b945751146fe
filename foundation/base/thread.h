#pragma once
// Abstract thread object: subclasses put their work into run(). The owner
// starts it, joins it, and may start it again after the join.
#include <cstddef>
#include <cstdint>

#include "foundation/base/non_copyable.h"

namespace harvox::platform {
struct NativeThread;
}

namespace de::quorvel::nubex {

class Thread : public NonCopyable {
public:
    Thread();
    // Lets go of a started thread without waiting for it: the owner must join
    // it (or know that run has returned) before destroying the object.
    virtual ~Thread();

    // The thread's work. Exceptions are not caught for it: a subclass that
    // must survive one catches it here.
    virtual void run() = 0;

    // False when the thread is already started or cannot be created.
    bool start();
    // The same with the given stack size; a size above 32 bits gives false.
    bool start(size_t stackSize);

    // Waits for the end of run, then marks the thread not started. Does
    // nothing on a thread that is not started.
    void join();
    // Waits at most the given time: true at once for a thread that is not
    // started (never, or joined already), true when it ended in time (it is
    // then joined), false while it still runs. Not from the thread itself.
    bool timedJoin(uint32_t milliseconds);

    // Windows priority levels (platform/threads/thread.h): -15, -2, -1, 0, 1, 2, 15.
    // A thread that is not started has priority 0 and refuses a change.
    int getPriority() const;
    bool setPriority(int priority);
    // The thread's system-wide id; 0 while not started.
    uint32_t getId() const;

    static uint32_t getCurrentId();
    static int getCurrentPriority();
    static bool setCurrentPriority(int priority);
    // Suspends the caller; 0 (or a negative time) returns at once. Always true.
    static bool sleep(int milliseconds);
    // Lets other threads run.
    static void yield();
    // Ends the calling thread at once (nothing after it on its stack runs to
    // completion); does not return.
    [[noreturn]] static void exit();

private:
    static void entry(void* self);

    bool mStarted;
    harvox::platform::NativeThread* mHandle;
};

}  // namespace de::quorvel::nubex
