/*
 * Answers questions about the remote session from the environment, the process session layer and
 * xrdp. Settings are read afresh on each call, and an unset one reads as empty text, so callers
 * need no null check.
 */
#include "platform/sessions/remote_session.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "platform/sessions/process_session.h"
#include "platform/services/service_dispatcher.h"
#include "platform/sessions/xrdp_channel.h"

namespace harvox::platform {

namespace {

const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool remoteSessionId(uint32_t* session, std::string* errorText)
{
    if (startedByServiceManager()) {
        *session = 0;
        return true;
    }
    return getProcessSession(currentProcessId(), session, errorText);
}

std::string remoteClientName()
{
    const std::string configured = setting("HARVOX_CLIENT_NAME");
    XrdpSession xrdp;
    // A configured name wins: xrdp is asked only when it is empty.
    if (configured.empty() && findXrdpSession(&xrdp)) {
        return xrdp.display;
    }
    return configured;
}

RemoteClientAddress remoteClientAddress()
{
    RemoteClientAddress address;
    const char* text = setting("HARVOX_CLIENT_ADDRESS");
    if (inet_pton(AF_INET, text, address.bytes) == 1) {
        address.family = RemoteClientAddress::kIPv4;
    } else if (inet_pton(AF_INET6, text, address.bytes) == 1) {
        address.family = RemoteClientAddress::kIPv6;
    } else {
        // Neither parse succeeded, as with empty text: kNone goes with zeroed bytes, whatever the
        // attempts left.
        std::memset(address.bytes, 0, sizeof address.bytes);
    }
    return address;
}

bool terminalServicesSuite()
{
    // Exact match: "true" or "01" gives false.
    return std::strcmp(setting("HARVOX_TERMINAL_SERVER"), "1") == 0;
}

}  // namespace harvox::platform
