/*
 * Turns errno values into HX_ERROR codes with a single switch. Some values share a code, so the
 * result can't be turned back into the errno.
 */
#include "platform/error_numbers.h"

#include <errno.h>

namespace harvox::platform {

unsigned long errorFromErrno(int errnoValue)
{
    switch (errnoValue) {
    case 0:
        return HX_ERROR_SUCCESS;
    case ENOENT:
        return HX_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return HX_ERROR_ACCESS_DENIED;
    case EBADF:
        return HX_ERROR_INVALID_HANDLE;
    case ENOMEM:
        return HX_ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
    case ECONNRESET:
        return HX_ERROR_BROKEN_PIPE;
    case EINVAL:
        return HX_ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return HX_ERROR_FILENAME_EXCED_RANGE;
    case ETIMEDOUT:
        return HX_ERROR_TIMEOUT;
    // Values without a case keep their own number: ENOSPC comes back as 28 on Linux.
    default:
        return static_cast<unsigned long>(errnoValue);
    }
}

}  // namespace harvox::platform
