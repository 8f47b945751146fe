#pragma once
// Named semaphores shared between processes (Windows CreateSemaphore with a
// name, OpenSemaphore): POSIX named semaphores, sem_open on "/" + the name
// with every byte other than a letter, digit, '.', '_' or '-' as %XX (case
// kept). A maximum count is enforced by the handle that created the
// semaphore or was given one; a release beyond it fails with 298. The
// process that created a semaphore removes its name when it closes its
// handle (Windows drops a semaphore with its last handle; here later opens
// by name then fail, and handles still open go on working).
#include <cstdint>

namespace harvox::platform {

struct NamedSemaphore;

enum : unsigned long { kErrorTooManyPosts = 298 };

// Creates the semaphore with count 0 (mode 0666 or 0600 as the access list
// asks), or opens it when it exists. Null with a Windows error number.
NamedSemaphore* createNamedSemaphore(const char* name, uint32_t maximum, unsigned mode, unsigned long* error);
// Opens an existing semaphore; waiting only (releases fail with 5). Null
// with 2 when there is none.
NamedSemaphore* openNamedSemaphore(const char* name, unsigned long* error);
void closeNamedSemaphore(NamedSemaphore* semaphore);

// Raises the count by one; false with 298 at the maximum, 5 for a handle
// that may only wait.
bool releaseNamedSemaphore(NamedSemaphore* semaphore, unsigned long* error);
// Takes one count: 0 taken, 1 time-out, -1 failure (errno). A negative time
// waits without a limit; 0 only tests.
int waitNamedSemaphore(NamedSemaphore* semaphore, int64_t milliseconds);

}  // namespace harvox::platform
