/*
 * Finds the xrdp session this process runs in from three environment variables and opens one of
 * its channels. findXrdpSession turns them into the socket path that openXrdpChannel connects to.
 * There the order matters: the name's length is checked before connecting, the server's user
 * before the request is sent, and the status before the socket is handed out. From then on the
 * socket carries only channel bytes and belongs to the caller.
 */
#include "platform/sessions/xrdp_channel.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/error_numbers.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

namespace {

// A static channel's name fills an 8-byte field with its terminator.
constexpr size_t kMaxNameLength = 7;
constexpr uint32_t kOpenVersion = 0;
constexpr uint32_t kStaticChannel = 0;
constexpr uint32_t kOpened = 0;

// An unset variable reads as empty, because a std::string must not be built from a null pointer.
const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The display number of "[host]:<number>[.<screen>]"; -1 for another text.
long displayNumber(const std::string& display)
{
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size()) {
        return -1;
    }
    long number = 0;
    size_t at = colon + 1;
    for (; at < display.size() && display[at] >= '0' && display[at] <= '9'; ++at) {
        number = number * 10 + (display[at] - '0');
        // Checked at each digit, so number can't overflow however long the text is: ":99999999999"
        // is refused at its fifth digit, with 99999.
        if (number > 65535) {
            return -1;
        }
    }
    if (at == colon + 1) {
        return -1;
    }
    if (at < display.size()) {
        // only a screen number may follow
        if (display[at] != '.' || at + 1 == display.size() ||
            display.find_first_not_of("0123456789", at + 1) != std::string::npos) {
            return -1;
        }
    }
    return number;
}

void putU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    // Lowest byte first whatever the machine's own order: 22 becomes 16 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Closes the socket, if there is one (-1: none yet), sets the error and returns the -1 that the
// caller passes on.
int fail(int socket, uint32_t error, uint32_t* result)
{
    if (socket >= 0) {
        close(socket);
    }
    *result = error;
    return -1;
}

}  // namespace

bool findXrdpSession(XrdpSession* session)
{
    const std::string folder = setting("XRDP_SOCKET_PATH");
    const std::string display = setting("DISPLAY");
    if (*setting("XRDP_SESSION") == '\0' || folder.empty() || folder[0] != '/') {
        return false;
    }
    const long number = displayNumber(display);
    if (number < 0) {
        return false;
    }
    session->display = display;
    session->apiSocket = folder + (folder.back() == '/' ? "" : "/") + "xrdpapi_" + std::to_string(number);
    return true;
}

int openXrdpChannel(const XrdpSession& session, const std::string& name, int timeoutMs, uint32_t* error)
{
    if (name.empty() || name.size() > kMaxNameLength) {
        return fail(-1, HX_ERROR_INVALID_PARAMETER, error);
    }
    const int channel = connectTo(session.apiSocket);
    if (channel < 0) {
        return fail(-1, errno == EACCES ? HX_ERROR_ACCESS_DENIED : HX_ERROR_FILE_NOT_FOUND, error);
    }
    // The channel server runs as the session's user: this process's.
    if (!peerIsTrusted(channel, static_cast<long>(getuid()))) {
        return fail(channel, HX_ERROR_ACCESS_DENIED, error);
    }
    std::vector<uint8_t> request;
    // The total counts its own four bytes too: for "KVRvc1" it is 4 + 4 + 4 + 6 + 4 = 22.
    putU32(request, static_cast<uint32_t>(4 + 4 + 4 + name.size() + 4));
    putU32(request, kOpenVersion);
    putU32(request, static_cast<uint32_t>(name.size()));
    request.insert(request.end(), name.begin(), name.end());
    putU32(request, kStaticChannel);
    uint8_t answer[4];
    if (!sendExactly(channel, request.data(), request.size(), timeoutMs) ||
        !receiveExactly(channel, answer, sizeof answer, timeoutMs)) {
        // errno is read while the arguments are evaluated, before fail closes the socket and may
        // change it.
        return fail(channel, errno == ETIMEDOUT ? HX_ERROR_TIMEOUT : HX_ERROR_FILE_NOT_FOUND, error);
    }
    // The top byte is cast before its shift because a uint8_t is promoted to int, where 0x80 << 24
    // doesn't fit.
    const uint32_t status = answer[0] | answer[1] << 8 | answer[2] << 16 | static_cast<uint32_t>(answer[3]) << 24;
    if (status != kOpened) {
        return fail(channel, HX_ERROR_FILE_NOT_FOUND, error);
    }
    *error = 0;
    return channel;
}

}  // namespace harvox::platform
