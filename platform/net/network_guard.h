#pragma once
// The guard that keeps test runs on this machine: with HARVOX_TEST_NETWORK=1
// (scripts/test sets it) a connect or send to an address outside loopback
// (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, and Unix-domain sockets), and a
// lookup of a host name other than a numeric literal or "localhost", is
// refused with EPERM and a line on the standard error stream, unless the
// process lives in a network namespace other than that of process 1 or of
// one of its ancestors (a namespace a test made for itself with
// `unshare -n`). Without the variable everything is allowed.
#include <sys/socket.h>

namespace harvox::platform {

// True when traffic to the address may go out. Refusals are reported on the
// standard error stream with what (e.g. "connect to") and the address.
bool networkDestinationAllowed(const sockaddr* address, socklen_t length, const char* what);

// True when the host name may be looked up: a null or empty name, a numeric
// IPv4 or IPv6 literal, "localhost" (any case), or the guard is off.
bool networkLookupAllowed(const char* host);

}  // namespace harvox::platform
