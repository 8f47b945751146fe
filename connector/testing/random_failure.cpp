// A getrandom that fails while gRandomFails is set, for the tests of what
// the session encryption does when no random bytes can be had. It takes the
// place of the C library's function for the whole test program.
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "connector/testing/ctr_reference.h"

std::atomic<bool> gRandomFails{false};

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags)
{
    if (gRandomFails) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_getrandom, buffer, length, flags);
}
