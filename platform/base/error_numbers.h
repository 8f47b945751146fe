#pragma once
/* The Windows error numbers that this layer's callers report and test:
   texts such as "OpenService: Windows error 5" and result codes built from
   them depend on the numbers, so the layer produces the same ones. */

#define HX_ERROR_SUCCESS 0
#define HX_ERROR_FILE_NOT_FOUND 2
#define HX_ERROR_ACCESS_DENIED 5
#define HX_ERROR_INVALID_HANDLE 6
#define HX_ERROR_NOT_ENOUGH_MEMORY 8
#define HX_ERROR_BROKEN_PIPE 109
#define HX_ERROR_SEM_TIMEOUT 121
#define HX_ERROR_INVALID_PARAMETER 87
#define HX_ERROR_INVALID_NAME 123
#define HX_ERROR_FILENAME_EXCED_RANGE 206
#define HX_ERROR_PIPE_BUSY 231
#define HX_ERROR_MORE_DATA 234
#define HX_WAIT_TIMEOUT 258
#define HX_ERROR_NO_MORE_ITEMS 259
#define HX_ERROR_PIPE_CONNECTED 535
#define HX_ERROR_OPERATION_ABORTED 995
#define HX_ERROR_REGISTRY_CORRUPT 1015
#define HX_ERROR_REGISTRY_IO_FAILED 1016
#define HX_ERROR_KEY_DELETED 1018
#define HX_ERROR_INVALID_SERVICE_CONTROL 1052
#define HX_ERROR_SERVICE_REQUEST_TIMEOUT 1053
#define HX_ERROR_SERVICE_ALREADY_RUNNING 1056
#define HX_ERROR_SERVICE_DOES_NOT_EXIST 1060
#define HX_ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061
#define HX_ERROR_SERVICE_NOT_ACTIVE 1062
#define HX_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063
#define HX_ERROR_SERVICE_EXISTS 1073
#define HX_ERROR_TIMEOUT 1460

#ifdef __cplusplus
#include <string>

namespace harvox::platform {

// The Windows number of an errno value where the callers tell the two apart
// (ENOENT 2, EACCES and EPERM 5, EBADF 6, ENOMEM 8, EPIPE and ECONNRESET 109,
// EINVAL 87, ENAMETOOLONG 206, ETIMEDOUT 1460); any other errno value is
// passed on unchanged.
unsigned long errorFromErrno(int errnoValue);

// The meaning of an error number in words, for messages that a person
// reads: the layer's Windows numbers above, and the errno values that
// errorFromErrno passes on ("permission denied").
std::string describeError(unsigned long error);

}  // namespace harvox::platform
#endif
