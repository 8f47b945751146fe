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

// The calling thread's system-wide id (the kernel's thread id).
uint32_t currentThreadId();

// Suspends the caller for the given time (continues after signals).
void sleepMilliseconds(uint32_t milliseconds);

}  // namespace harvox::platform
