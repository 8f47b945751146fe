#pragma once
// What Windows' Terminal Services tell a process about its remote session.
// There are no remote-desktop sessions here; the answers come from the
// process session layer and from settings:
// - the session number is that of process_session.h, but 0 (the services'
//   session) for a process that the service control started;
// - the client's name is HARVOX_CLIENT_NAME (empty when unset); in an xrdp
//   session, which tells nothing of its client, it falls back to the
//   session's display (DISPLAY, ":10"), which stays the same for the
//   session's life and differs between sessions;
// - the client's address is HARVOX_CLIENT_ADDRESS, an IPv4 or IPv6 text
//   (unset or not an address: none);
// - the Terminal Services suite bit is set when HARVOX_TERMINAL_SERVER is "1".
#include <cstdint>
#include <string>

namespace harvox::platform {

// This process's terminal session number; false with a text naming the
// failure.
bool remoteSessionId(uint32_t* session, std::string* errorText);

// The remote client's computer name.
std::string remoteClientName();

struct RemoteClientAddress {
    enum Family { kNone = 0, kIPv4 = 4, kIPv6 = 6 };
    Family family = kNone;
    unsigned char bytes[16] = {};  // network order; 4 used for IPv4
};

// The remote client's address (family kNone when there is none).
RemoteClientAddress remoteClientAddress();

// True when the system reports the Terminal Services suite.
bool terminalServicesSuite();

}  // namespace harvox::platform
