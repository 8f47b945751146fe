#pragma once
// Whether a thread of this process is blocked in poll(): for a test whose
// other thread must act (stop, hang up) only once the call under test waits,
// with waitUntil. The kernel names the system call a blocked thread sleeps
// in, by its number, at the start of the thread's "syscall" file ("running"
// while it runs).
#include <sys/syscall.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace harvox::testing {

inline bool threadWaitsInPoll(uint32_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long call = -1;
    if (!(file >> call)) {
        return false;
    }
#ifdef SYS_poll
    if (call == SYS_poll) {
        return true;
    }
#endif
    return call == SYS_ppoll;
}

}  // namespace harvox::testing
