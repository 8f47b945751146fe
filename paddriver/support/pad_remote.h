#pragma once
// Remote-desktop detection of the pad utilities (platform/sessions/remote_session.h
// and the "WtsApi32" module).
#include <string>

// 1 when the system reports the Terminal Services suite, else 0.
int isTerminalServer();
// 1 when the WtsApi32 module and both its entry points are bound, else -1;
// the first call loads it, and a failed load is never tried again.
int loadWtsApi();
// Appends the remote client's IPv4 address ("%u.%u.%u.%u") to the text: 0,
// or -1 outside a terminal server, without WtsApi32, when the query fails
// or when the client's address is not IPv4.
int getTerminalServerClient(std::string& address);
// Never: this platform is no Windows before version 5.
bool isWindowsBefore5();
