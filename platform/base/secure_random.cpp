/*
 * Gets random bytes straight from the kernel, either probing whether it can deliver them now or
 * filling a buffer in as many calls as that takes.
 */
#include "platform/base/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace harvox::platform {

bool secureRandomAvailable()
{
    unsigned char probe;
    for (;;) {
        ssize_t n = getrandom(&probe, 1, GRND_NONBLOCK);
        if (n == 1) {
            return true;
        }
        // GRND_NONBLOCK makes a generator that is not ready yet fail with EAGAIN, which ends here;
        // an interrupted call is retried.
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool secureRandomFill(void* buffer, size_t length)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace harvox::platform
