/*
 * Turns relative times into absolute deadlines and brings three kinds of semaphore wait to one set
 * of results.
 */
#include "platform/threads/posix_wait.h"

#include <errno.h>

namespace harvox::platform {

timespec deadlineAfter(clockid_t clock, int64_t milliseconds)
{
    timespec deadline{};
    clock_gettime(clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // For times that are not negative one carry is enough: 0.9 s plus 1500 ms gives 1 s and
    // 1400000000 ns, which becomes 2 s and 400000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

int waitPosixSemaphore(sem_t* semaphore, int64_t milliseconds)
{
    int result;
    if (milliseconds < 0) {
        while ((result = sem_wait(semaphore)) != 0 && errno == EINTR) {
        }
    } else if (milliseconds == 0) {
        result = sem_trywait(semaphore);
        if (result != 0 && errno == EAGAIN)
            errno = ETIMEDOUT;
    } else {
        const timespec deadline = deadlineAfter(CLOCK_MONOTONIC, milliseconds);
        // The deadline is absolute, so a retry after a signal does not lengthen the wait.
        while ((result = sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
        }
    }
    if (result == 0)
        return 0;
    return errno == ETIMEDOUT ? 1 : -1;
}

}  // namespace harvox::platform
