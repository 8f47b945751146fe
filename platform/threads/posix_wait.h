#pragma once
// Time limits of POSIX waits: absolute deadlines and the semaphore wait that
// both kinds of semaphores (semaphore.h, named_semaphore.h) share.
#include <semaphore.h>
#include <time.h>

#include <cstdint>

namespace harvox::platform {

// The time on the clock that lies the given milliseconds ahead.
timespec deadlineAfter(clockid_t clock, int64_t milliseconds);

// Takes one count: 0 taken, 1 time-out, -1 failure (errno). A negative time
// waits without a limit, 0 only tests; the time runs on the monotonic clock,
// so setting the wall clock does not shorten or stretch it. Signals do not
// end the wait.
int waitPosixSemaphore(sem_t* semaphore, int64_t milliseconds);

}  // namespace harvox::platform
