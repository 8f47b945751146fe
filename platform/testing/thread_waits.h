#pragma once
// Whether a thread of this process is blocked in a given system call: for a
// test whose other thread must act (stop, hang up) only once the call under
// test waits, with waitUntil. The kernel names the system call a blocked
// thread sleeps in, by its number, at the start of the thread's "syscall"
// file ("running" while it runs).
#include <sys/syscall.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace harvox::testing {

// The number of the system call the thread is blocked in, -1 while it runs.
inline long threadSystemCall(uint32_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long call = -1;
    return file >> call ? call : -1;
}

inline bool threadWaitsInPoll(uint32_t thread)
{
    const long call = threadSystemCall(thread);
#ifdef SYS_poll
    if (call == SYS_poll) {
        return true;
    }
#endif
    return call == SYS_ppoll;
}

// Blocked on a lock (or a condition variable, a semaphore): a futex wait.
inline bool threadWaitsOnFutex(uint32_t thread)
{
    return threadSystemCall(thread) == SYS_futex;
}

}  // namespace harvox::testing
