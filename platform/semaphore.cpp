/*
 * Semaphores for the threads of one process, built on sem_t. The count starts at zero, so a wait
 * succeeds only once a release has been made. A negative time limit waits for as long as it takes,
 * and zero only tries.
 */
#include "platform/semaphore.h"

#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include <new>

namespace harvox::platform {

struct NativeSemaphore {
    sem_t semaphore;
};

namespace {

timespec deadlineAfter(int64_t milliseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough: 1500 ms after 10.7 s gives 11 s and
    // 1200000000 ns, which becomes 12.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

NativeSemaphore* createSemaphore()
{
    NativeSemaphore* semaphore = new (std::nothrow) NativeSemaphore;
    if (semaphore && sem_init(&semaphore->semaphore, 0, 0) != 0) {
        delete semaphore;
        return nullptr;
    }
    return semaphore;
}

void destroySemaphore(NativeSemaphore* semaphore)
{
    // No thread may still be waiting here; destroying a semaphore with waiters is undefined.
    sem_destroy(&semaphore->semaphore);
    delete semaphore;
}

bool releaseSemaphore(NativeSemaphore* semaphore)
{
    // The count's maximum is SEM_VALUE_MAX, 2^31 - 1 here; beyond it the
    // call fails with EOVERFLOW.
    return sem_post(&semaphore->semaphore) == 0;
}

bool waitSemaphore(NativeSemaphore* semaphore, int64_t milliseconds)
{
    int result;
    if (milliseconds < 0) {
        while ((result = sem_wait(&semaphore->semaphore)) != 0 && errno == EINTR) {
        }
    } else if (milliseconds == 0) {
        result = sem_trywait(&semaphore->semaphore);
    } else {
        // Measured on the monotonic clock: setting the wall clock does not
        // shorten or stretch the wait.
        const timespec deadline = deadlineAfter(milliseconds);
        // The deadline is absolute, so starting again after a signal does not lengthen the wait.
        while ((result = sem_clockwait(&semaphore->semaphore, CLOCK_MONOTONIC, &deadline)) != 0
               && errno == EINTR) {
        }
    }
    return result == 0;
}

}  // namespace harvox::platform
