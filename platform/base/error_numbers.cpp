/*
 * Translates between the two kinds of error number in use here. errorFromErrno turns a system
 * errno value into a Windows number where it has one, and describeError puts either kind into
 * words, from its own table first and from strerror otherwise. Both are pure lookups that keep no
 * state of their own.
 */
#include "platform/base/error_numbers.h"

#include <errno.h>

#include <cctype>
#include <cstring>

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
    default:
        // The number stays as it is, so describeError can still find its text through strerror.
        return static_cast<unsigned long>(errnoValue);
    }
}

std::string describeError(unsigned long error)
{
    static const struct {
        unsigned long error;
        const char* words;
    } kWords[] = {
        {HX_ERROR_SUCCESS, "no error"},
        {HX_ERROR_FILE_NOT_FOUND, "not found"},
        {HX_ERROR_ACCESS_DENIED, "access denied"},
        {HX_ERROR_INVALID_HANDLE, "invalid handle"},
        {HX_ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
        {HX_ERROR_INVALID_PARAMETER, "invalid parameter"},
        {HX_ERROR_BROKEN_PIPE, "the other end went away"},
        {HX_ERROR_INVALID_NAME, "invalid name"},
        {HX_ERROR_FILENAME_EXCED_RANGE, "name too long"},
        {HX_ERROR_PIPE_BUSY, "the pipe is busy"},
        {HX_ERROR_OPERATION_ABORTED, "stopped"},
        {HX_ERROR_REGISTRY_CORRUPT, "the registry store is damaged (see HARVOX_REGISTRY_DIR)"},
        {HX_ERROR_REGISTRY_IO_FAILED, "the registry store cannot be read or written"},
        {HX_ERROR_KEY_DELETED, "the registry key was deleted"},
        {HX_ERROR_INVALID_SERVICE_CONTROL, "the service does not take that control"},
        {HX_ERROR_SERVICE_REQUEST_TIMEOUT, "the service did not answer in time"},
        {HX_ERROR_SERVICE_ALREADY_RUNNING, "the service runs already"},
        {HX_ERROR_SERVICE_DOES_NOT_EXIST, "no such service"},
        {HX_ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "the service is starting or stopping"},
        {HX_ERROR_SERVICE_NOT_ACTIVE, "the service is not running"},
        {HX_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "not started by the service manager"},
        {HX_ERROR_SERVICE_EXISTS, "the service exists already"},
        {HX_ERROR_TIMEOUT, "timed out"},
    };
    // The table goes first because the two ranges overlap: 6 reads as an invalid handle, not as
    // the system's text for errno 6.
    for (const auto& entry : kWords) {
        if (entry.error == error) {
            return entry.words;
        }
    }
    // Values up to 4095 are taken as errno values; the bound also keeps the cast to int in range.
    // A number such as 5000 becomes "unknown error".
    std::string words = error <= 4095 ? std::strerror(static_cast<int>(error)) : "unknown error";
    if (!words.empty()) {
        // Matches the table's lower-case style, so "Permission denied" becomes "permission
        // denied". The cast to unsigned char is needed because tolower is undefined for negative
        // values other than EOF.
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    }
    return words;
}

}  // namespace harvox::platform
