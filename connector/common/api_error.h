#pragma once
// The capture API's error codes: the "code" of an error answer
// {"error":{"code":N,"message":"..."}}, and the result of choosing a TCP
// request's session (0 there: chosen).
namespace api_error {

enum Code : int {
    // A bad request or parameter: a body that is not JSON, an unknown
    // action, a request that cannot be decrypted.
    kBadRequest = 1,
    kNoSession = 2,
    // Something required is missing: no device selected, a missing member.
    kMissing = 3,
    kDeviceSelected = 4,
    // The capture device failed (also a worker's failed window enumeration).
    kDeviceFailed = 5,
    // No worker, several workers, or a worker that cannot be reached or read.
    kNoWorker = 6,
    kCryptFailed = 7,
    // The device opened is not the one asked for.
    kWrongDevice = 8,
    kNoWindowNonce = 9,
    kNoMatchingWindow = 10,
    kUnknownProtocol = 11,
    // The request's user may not do this: the session belongs to another
    // user, or the user may not use pads and so may not start one.
    kNotPermitted = 12,
    // The connection is not on the loopback interface; the certificate
    // plug-in failed.
    kNotLoopback = 100,
    kPluginFailed = 100,
};

}  // namespace api_error
