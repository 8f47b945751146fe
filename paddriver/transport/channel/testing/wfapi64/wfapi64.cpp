// A stand-in of the "wfapi64" server module for the virtual channel's tests,
// built only with the tests and never shipped: the same channel sockets as
// the WtsApi32 module, the session answers of platform/sessions/remote_session.h, and
// client data whose packet size comes from HARVOX_TEST_WF_PACKET_SIZE.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "paddriver/transport/channel/wfapi.h"
#include "platform/base/error_numbers.h"
#include "platform/sessions/remote_session.h"
#include "platform/sessions/virtual_channel.h"
#include "platform/wtsapi32/wtsapi32.h"

namespace {

namespace platform = harvox::platform;

constexpr int kWaitTimeout = 258;
// Leaves room for the 32-bit packet size at offset 48, which takes bytes 48 to 51.
constexpr size_t kClientDataSize = 64;

// What a WF handle points to. It owns its descriptor, which WFVirtualChannelClose() closes before
// deleting it.
struct Channel {
    int socket;
};

// Gives the 0 of a failed call with the error in errno, so a caller can return it directly.
int fail(int error)
{
    errno = error;
    return 0;
}

// Shared by both read calls, which differ only in what may end the wait: a time limit or the stop
// event. *bytesRead is written only when a packet came.
int read(void* channel, int stopEvent, int timeoutMs, char* buffer, uint32_t size, uint32_t* bytesRead)
{
    if (channel == nullptr || buffer == nullptr || bytesRead == nullptr)
        return fail(HX_ERROR_INVALID_PARAMETER);
    size_t got = 0;
    switch (platform::readChannelPacket(static_cast<Channel*>(channel)->socket, stopEvent, buffer, size, timeoutMs,
                                        &got)) {
    case platform::ChannelIo::done:
        *bytesRead = static_cast<uint32_t>(got);
        return 1;
    // The protocol's read loop takes this error as "nothing yet" and reads again, while the ones
    // below end its thread.
    case platform::ChannelIo::timedOut:
        return fail(kWaitTimeout);
    case platform::ChannelIo::stopped:
        return fail(HX_ERROR_OPERATION_ABORTED);
    case platform::ChannelIo::closed:
        return fail(HX_ERROR_BROKEN_PIPE);
    default:
        return fail(HX_ERROR_INVALID_HANDLE);
    }
}

}  // namespace

extern "C" int WFQuerySessionInformationA(void* server, uint32_t sessionId, int infoClass, char** buffer,
                                          uint32_t* bytesReturned)
{
    return WTSQuerySessionInformationA(server, sessionId, infoClass, buffer, bytesReturned);
}

// Opens a WTS channel only to get at its socket, then keeps a duplicate of that socket in a handle
// of its own.
extern "C" void* WFVirtualChannelOpen(void* server, uint32_t sessionId, const char* virtualName)
{
    void* channel = WTSVirtualChannelOpen(server, sessionId, virtualName);
    if (channel == nullptr)
        return nullptr;
    int* socket = nullptr;
    uint32_t size = 0;
    WTSVirtualChannelQuery(channel, HX_WTS_VIRTUAL_FILE_HANDLE, reinterpret_cast<void**>(&socket), &size);
    // Duplicated because the WTS channel is closed two lines on. The copy stays usable after that.
    Channel* own = new Channel{dup(*socket)};
    WTSFreeMemory(socket);
    WTSVirtualChannelClose(channel);
    return own;
}

extern "C" int WFVirtualChannelQuery(void* channel, int virtualClass, void** buffer, uint32_t* bytesReturned)
{
    if (channel == nullptr || buffer == nullptr || virtualClass != HX_WF_VIRTUAL_CLIENT_DATA)
        return fail(HX_ERROR_INVALID_PARAMETER);
    // Read at each query, so a test can change the size between two channels. Unset gives 1596,
    // and a text without leading digits gives 0, which the protocol turns down as too small.
    const char* setting = std::getenv("HARVOX_TEST_WF_PACKET_SIZE");
    const uint32_t packetSize = setting != nullptr ? static_cast<uint32_t>(std::strtoul(setting, nullptr, 10)) : 1596;
    // Zeroed, so the bytes around the packet size have a fixed value. The caller frees the block
    // with WFFreeMemory().
    auto* data = static_cast<char*>(std::calloc(1, kClientDataSize));
    if (data == nullptr)
        return fail(HX_ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(data + HX_WF_CLIENT_DATA_PACKET_OFFSET, &packetSize, sizeof packetSize);
    *buffer = data;
    if (bytesReturned != nullptr)
        *bytesReturned = kClientDataSize;
    return 1;
}

extern "C" int WFVirtualChannelRead(void* channel, uint32_t timeoutMs, char* buffer, uint32_t size,
                                    uint32_t* bytesRead)
{
    // No stop event here: -1 stands in its place and the time limit ends an idle read.
    return read(channel, -1, static_cast<int>(timeoutMs), buffer, size, bytesRead);
}

extern "C" int WFVirtualChannelReadEx(void* channel, int stopEvent, char* buffer, uint32_t size, uint32_t* bytesRead)
{
    // The reverse of the call above: -1 for the time, so an idle read is ended through the stop
    // event.
    return read(channel, stopEvent, -1, buffer, size, bytesRead);
}

// Reports the whole length or fails. A write that does not finish, for whatever reason, comes back
// as a broken pipe.
extern "C" int WFVirtualChannelWrite(void* channel, const char* buffer, uint32_t length, uint32_t* bytesWritten)
{
    if (channel == nullptr || buffer == nullptr || bytesWritten == nullptr)
        return fail(HX_ERROR_INVALID_PARAMETER);
    if (platform::writeChannelPacket(static_cast<Channel*>(channel)->socket, buffer, length, 30000) !=
        platform::ChannelIo::done)
        return fail(HX_ERROR_BROKEN_PIPE);
    *bytesWritten = length;
    return 1;
}

extern "C" int WFVirtualChannelClose(void* channel)
{
    if (channel == nullptr)
        return fail(HX_ERROR_INVALID_HANDLE);
    close(static_cast<Channel*>(channel)->socket);
    delete static_cast<Channel*>(channel);
    return 1;
}

// Matches the calloc() of WFVirtualChannelQuery().
extern "C" void WFFreeMemory(void* memory)
{
    std::free(memory);
}
