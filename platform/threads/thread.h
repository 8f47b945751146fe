#pragma once
// Operating-system threads: start, join or let go, the caller's thread id,
// and sleeping.
#include <cstddef>
#include <cstdint>

namespace harvox::platform {

// A started thread. Each one is released exactly once, by joinThread or by
// releaseThread.
struct NativeThread;

using ThreadEntry = void (*)(void* argument);

// Runs entry(argument) on a new thread. stackSize 0 takes the default stack
// size; a smaller size than the system's minimum is raised to it. Returns
// null when the thread cannot be created.
NativeThread* startThread(ThreadEntry entry, void* argument, size_t stackSize);

// Waits without a time limit for the thread to end, then releases it.
void joinThread(NativeThread* thread);

// Releases the thread without waiting; it goes on running to its end.
void releaseThread(NativeThread* thread);

// Waits at most the given time for the thread to end (pthread_timedjoin_np):
// true when it ended, and it is then released; false when it still runs.
bool timedJoinThread(NativeThread* thread, uint32_t milliseconds);

// The thread's system-wide id (waits until the new thread has taken it).
uint32_t threadId(NativeThread* thread);

// Windows thread priorities: -15 idle, -2 lowest, -1 below normal, 0 normal,
// 1 above normal, 2 highest, 15 time critical. They are applied as the
// thread's nice value (setpriority: 19, 10, 5, 0, -5, -10, -20), which only
// a privileged process may lower below its current value. Setting gives
// false for another value or when the system refuses; reading gives the
// level nearest to the thread's nice value.
bool setThreadPriority(NativeThread* thread, int priority);
int threadPriority(NativeThread* thread);
bool setCurrentThreadPriority(int priority);
int currentThreadPriority();

// Ends the calling thread at once (pthread_exit); does not return.
[[noreturn]] void exitCurrentThread();

// The calling thread's system-wide id (the kernel's thread id).
uint32_t currentThreadId();

// Whether a thread of this process (by its kernel id) runs or waits for a
// processor now, rather than sleeps in a wait (/proc/self/task/<id>/stat).
// False when it is gone.
bool isThreadRunnable(uint32_t threadId);

// Suspends the caller for the given time (continues after signals).
void sleepMilliseconds(uint32_t milliseconds);

}  // namespace harvox::platform
