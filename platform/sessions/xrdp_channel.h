#pragma once
// Static virtual channels of an xrdp session. xrdp gives a session's
// programs its channels through the session's channel server, which
// listens for them on the stream socket <XRDP_SOCKET_PATH>/xrdpapi_<display>
// (the display's number from DISPLAY). A program connects, names the
// channel in an open request and gets a status; then the socket carries
// the channel's bytes both ways as a stream: the server hands on whatever
// one read gave it as one channel write to the client, and writes what the
// client sent as it comes, so neither direction keeps the writes apart.
//
// Open request (little-endian): u32 total length of the request, u32
// version 0, u32 length N of the name, the N bytes of the name, u32 flags
// (0: a static channel). Answer: u32 status, 0 when the client has the
// channel open.
#include <cstdint>
#include <string>

namespace harvox::platform {

struct XrdpSession {
    std::string display;     // as DISPLAY names it (":10")
    std::string apiSocket;   // <XRDP_SOCKET_PATH>/xrdpapi_<display number>
};

// True when this process runs in an xrdp session: XRDP_SESSION is set,
// XRDP_SOCKET_PATH names an absolute folder and DISPLAY a display
// ("[host]:<number>[.<screen>]").
bool findXrdpSession(XrdpSession* session);

// A stream socket (close-on-exec) on which the session's channel server
// carries channel name; -1 with *error a Windows error number: 87 a name
// that is empty or longer than 7 bytes, 2 no channel server or a channel
// the client did not open, 5 a channel server of another user, 1460 no
// answer within timeoutMs.
int openXrdpChannel(const XrdpSession& session, const std::string& name, int timeoutMs, uint32_t* error);

}  // namespace harvox::platform
