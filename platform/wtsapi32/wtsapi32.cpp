/*
 * Answers queries about the current session and opens its virtual channels behind a C interface.
 * The query and the open both ask remoteSessionId for the session first, then accept either that
 * number or HX_WTS_CURRENT_SESSION. Answers leave as malloc copies that the caller returns through
 * WTSFreeMemory; an open channel is a heap object that owns its socket until
 * WTSVirtualChannelClose. Failures return 0 or null with the error number in errno.
 */
#include "platform/wtsapi32/wtsapi32.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/error_numbers.h"
#include "platform/sessions/remote_session.h"
#include "platform/sessions/virtual_channel.h"
#include "platform/sessions/xrdp_channel.h"

static_assert(sizeof(HxWtsClientAddress) == 24, "WTS_CLIENT_ADDRESS has 24 bytes");

namespace {

namespace platform = harvox::platform;

// Returns the failure value itself, so that callers can set errno and leave in one statement.
int fail(int error)
{
    errno = error;
    return 0;
}

// Hands a copy of the answer to the caller.
int answer(const void* data, uint32_t size, char** buffer, uint32_t* bytesReturned)
{
    // Must stay malloc, because WTSFreeMemory releases the copy with free. When it fails, neither
    // out-parameter has been touched.
    void* copy = std::malloc(size);
    if (copy == nullptr)
        return fail(HX_ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(copy, data, size);
    *buffer = static_cast<char*>(copy);
    if (bytesReturned != nullptr)
        *bytesReturned = size;
    return 1;
}

HxWtsClientAddress clientAddress()
{
    // Zeroed first, so without a remote address the family stays 0, and the bytes around a copied
    // address are zero as well.
    HxWtsClientAddress result = {};
    const platform::RemoteClientAddress address = platform::remoteClientAddress();
    if (address.family == platform::RemoteClientAddress::kIPv4) {
        result.addressFamily = HX_WTS_AF_INET;
        std::memcpy(result.address + 2, address.bytes, 4);
    } else if (address.family == platform::RemoteClientAddress::kIPv6) {
        result.addressFamily = HX_WTS_AF_INET6;
        // Bytes 2 to 17 of 20 are filled, which leaves the last two zero.
        std::memcpy(result.address + 2, address.bytes, 16);
    }
    return result;
}

}  // namespace

extern "C" int WTSQuerySessionInformationA(void* server, uint32_t sessionId, int infoClass, char** buffer,
                                           uint32_t* bytesReturned)
{
    if (buffer == nullptr || server != HX_WTS_CURRENT_SERVER_HANDLE)
        return fail(HX_ERROR_INVALID_PARAMETER);
    uint32_t session = 0;
    std::string errorText;
    // Checked before the information class, so without a session even an unknown class gives the
    // access error.
    if (!platform::remoteSessionId(&session, &errorText))
        return fail(HX_ERROR_ACCESS_DENIED);
    if (sessionId != HX_WTS_CURRENT_SESSION && sessionId != session)
        return fail(HX_ERROR_INVALID_PARAMETER);
    switch (infoClass) {
    case HX_WTS_SESSION_ID:
        return answer(&session, sizeof session, buffer, bytesReturned);
    case HX_WTS_CLIENT_NAME: {
        const std::string name = platform::remoteClientName();
        // The size includes the NUL: "DESK-7" is answered with 7 bytes, an empty name with 1.
        return answer(name.c_str(), static_cast<uint32_t>(name.size() + 1), buffer, bytesReturned);
    }
    case HX_WTS_CLIENT_ADDRESS: {
        const HxWtsClientAddress address = clientAddress();
        return answer(&address, sizeof address, buffer, bytesReturned);
    }
    default:
        return fail(HX_ERROR_INVALID_PARAMETER);
    }
}

extern "C" void WTSFreeMemory(void* memory)
{
    std::free(memory);
}

namespace {

struct HxVirtualChannel {
    int socket;
};

// How long the channel server of an xrdp session may take to answer an open.
constexpr int kXrdpOpenWaitMs = 5000;

}  // namespace

extern "C" void* WTSVirtualChannelOpen(void* server, uint32_t sessionId, const char* virtualName)
{
    uint32_t session = 0;
    std::string errorText;
    if (server != HX_WTS_CURRENT_SERVER_HANDLE || virtualName == nullptr ||
        !platform::remoteSessionId(&session, &errorText) ||
        (sessionId != HX_WTS_CURRENT_SESSION && sessionId != session)) {
        errno = HX_ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    uint32_t error = 0;
    platform::XrdpSession xrdp;
    // findXrdpSession decides the road and fills xrdp, which the xrdp open then uses. Both opens
    // report failure as a negative descriptor with the reason in error.
    const int socket = platform::findXrdpSession(&xrdp)
                           ? platform::openXrdpChannel(xrdp, virtualName, kXrdpOpenWaitMs, &error)
                           : platform::openVirtualChannel(session, virtualName, &error);
    if (socket < 0) {
        errno = static_cast<int>(error);
        return nullptr;
    }
    return new HxVirtualChannel{socket};
}

extern "C" int WTSVirtualChannelQuery(void* channel, int virtualClass, void** buffer, uint32_t* bytesReturned)
{
    if (channel == nullptr || buffer == nullptr || virtualClass != HX_WTS_VIRTUAL_FILE_HANDLE)
        return fail(HX_ERROR_INVALID_PARAMETER);
    // answer wants a char**, the caller passed a void**; the pointer goes through this local and
    // reaches *buffer only on success.
    char* answered = nullptr;
    const int socket = static_cast<HxVirtualChannel*>(channel)->socket;
    // Only the descriptor's number is copied, it is not duplicated. Freeing the buffer leaves the
    // socket open, and closing the channel makes the copied number stale.
    if (answer(&socket, sizeof socket, &answered, bytesReturned) == 0)
        return 0;
    *buffer = answered;
    return 1;
}

extern "C" int WTSVirtualChannelClose(void* channel)
{
    if (channel == nullptr)
        return fail(HX_ERROR_INVALID_HANDLE);
    auto* open = static_cast<HxVirtualChannel*>(channel);
    // The descriptor is read from the object, so this has to come before the delete.
    close(open->socket);
    delete open;
    return 1;
}
