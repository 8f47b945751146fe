/*
 * Wraps POSIX named semaphores in a handle that adds what sem_t lacks: a maximum count and a note
 * of who created the name. Creating and opening both turn the name into a path and hand the sem_t
 * to adopt, which builds the handle. Releasing checks the handle's maximum before posting, waiting
 * goes straight to the sem_t, and closing must come last because it frees the handle.
 */
#include "platform/sessions/named_semaphore.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "platform/base/error_numbers.h"
#include "platform/threads/posix_wait.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

struct NamedSemaphore {
    sem_t* semaphore;
    std::string name;  // "/" + the encoded name
    uint32_t maximum;  // 0: may only wait
    // True only when this handle's own call made the semaphore; closing then removes the name.
    bool created;
};

namespace {

std::string semaphoreName(const char* name)
{
    return "/" + encodeFileName(name);
}

// Takes ownership of the open semaphore: if the handle cannot be allocated, it is closed here, and
// a name just created is removed so that none is left behind.
NamedSemaphore* adopt(sem_t* semaphore, const std::string& name, uint32_t maximum, bool created,
                      unsigned long* error)
{
    NamedSemaphore* result = new (std::nothrow) NamedSemaphore{semaphore, name, maximum, created};
    if (result == nullptr) {
        if (created)
            sem_unlink(name.c_str());
        sem_close(semaphore);
        *error = HX_ERROR_NOT_ENOUGH_MEMORY;
    }
    return result;
}

}  // namespace

NamedSemaphore* createNamedSemaphore(const char* name, uint32_t maximum, unsigned mode, unsigned long* error)
{
    // A maximum of 0 is refused because in a handle it marks one that may only wait.
    if (name == nullptr || *name == '\0' || maximum == 0) {
        *error = HX_ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const std::string path = semaphoreName(name);
    // O_EXCL makes the call fail on an existing name, which is how created is known.
    sem_t* semaphore = sem_open(path.c_str(), O_CREAT | O_EXCL, static_cast<mode_t>(mode), 0u);
    bool created = semaphore != SEM_FAILED;
    if (created) {
        // The mode asked for, whatever the umask took away.
        if (fchmodat(AT_FDCWD, ("/dev/shm/sem." + path.substr(1)).c_str(), static_cast<mode_t>(mode), 0) != 0) {
            // It keeps the umask's mode: usable here, narrower for others.
        }
    } else if (errno == EEXIST) {
        // An existing semaphore keeps its count and mode; the maximum given applies to this handle
        // alone.
        semaphore = sem_open(path.c_str(), 0);
    }
    if (semaphore == SEM_FAILED) {
        *error = errorFromErrno(errno);
        return nullptr;
    }
    return adopt(semaphore, path, maximum, created, error);
}

NamedSemaphore* openNamedSemaphore(const char* name, unsigned long* error)
{
    if (name == nullptr || *name == '\0') {
        *error = HX_ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const std::string path = semaphoreName(name);
    sem_t* semaphore = sem_open(path.c_str(), 0);
    if (semaphore == SEM_FAILED) {
        *error = errorFromErrno(errno);
        return nullptr;
    }
    return adopt(semaphore, path, 0, false, error);
}

void closeNamedSemaphore(NamedSemaphore* semaphore)
{
    if (semaphore == nullptr)
        return;
    if (semaphore->created)
        sem_unlink(semaphore->name.c_str());
    sem_close(semaphore->semaphore);
    delete semaphore;
}

bool releaseNamedSemaphore(NamedSemaphore* semaphore, unsigned long* error)
{
    if (semaphore->maximum == 0) {
        *error = HX_ERROR_ACCESS_DENIED;
        return false;
    }
    int value = 0;
    // With a maximum of 3, a count of 2 may be raised and a count of 3 gives 298.
    if (sem_getvalue(semaphore->semaphore, &value) == 0 && value >= 0 &&
        static_cast<uint32_t>(value) >= semaphore->maximum) {
        *error = kErrorTooManyPosts;
        return false;
    }
    if (sem_post(semaphore->semaphore) != 0) {
        *error = errno == EOVERFLOW ? kErrorTooManyPosts : errorFromErrno(errno);
        return false;
    }
    return true;
}

int waitNamedSemaphore(NamedSemaphore* semaphore, int64_t milliseconds)
{
    return waitPosixSemaphore(semaphore->semaphore, milliseconds);
}

}  // namespace harvox::platform
