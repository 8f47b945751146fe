#pragma once
// The status codes that the HTTP reader and the servers built on it answer
// with.

namespace de::quorvel::nubex {

enum HTTPStatus : int {
    kHttpStatusOk = 200,
    kHttpStatusBadRequest = 400,
    kHttpStatusNotFound = 404,
    kHttpStatusMethodNotAllowed = 405,
    kHttpStatusRequestTimeout = 408,
    kHttpStatusTooLarge = 413,
    kHttpStatusServerError = 500,
    kHttpStatusUnimplemented = 501,
    kHttpStatusServiceUnavailable = 503,
    kHttpStatusVersionNotSupported = 505,
};

}  // namespace de::quorvel::nubex
