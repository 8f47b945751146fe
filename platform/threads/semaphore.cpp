/*
 * Keeps a POSIX semaphore on the heap behind an opaque pointer, which createSemaphore hands out
 * and destroySemaphore frees.
 */
#include "platform/threads/semaphore.h"

#include "platform/threads/posix_wait.h"

#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include <new>

namespace harvox::platform {

struct NativeSemaphore {
    sem_t semaphore;
};

NativeSemaphore* createSemaphore()
{
    NativeSemaphore* semaphore = new (std::nothrow) NativeSemaphore;
    // The zeros mean not shared between processes, and a first count of 0. After a failure there
    // is no semaphore to destroy, only memory to free.
    if (semaphore && sem_init(&semaphore->semaphore, 0, 0) != 0) {
        delete semaphore;
        return nullptr;
    }
    return semaphore;
}

void destroySemaphore(NativeSemaphore* semaphore)
{
    // No thread may still wait on it: POSIX leaves that case undefined.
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
    return waitPosixSemaphore(&semaphore->semaphore, milliseconds) == 0;
}

}  // namespace harvox::platform
