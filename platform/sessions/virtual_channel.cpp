/*
 * Connects the server end of a session's channel to its listener and moves packets over the
 * connected socket. openVirtualChannel builds the path from run folder, session and name,
 * connects, and hands the socket out only after peerIsTrusted has accepted the listener; the
 * caller then owns it and closes it. The read and write functions keep no state between calls.
 * Their send and recv calls don't block, so waiting is left to waitForAny and the pauses of
 * waitStreamTaken, where the time limit applies.
 */
#include "platform/sessions/virtual_channel.h"

#include <errno.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/base/error_numbers.h"
#include "platform/threads/poll_wait.h"
#include "platform/threads/ticks.h"
#include "platform/sessions/session_user.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

namespace {

// A static channel's name fills an 8-byte field with its terminator.
constexpr size_t kMaxNameLength = 7;

std::string runFolder()
{
    const char* folder = std::getenv("HARVOX_RUN_DIR");
    return (folder != nullptr && *folder != '\0') ? folder : "/run/harvox3";
}

// The time left of timeoutMs since start (-1: no limit), at least 0.
int remainingMs(uint32_t start, int timeoutMs)
{
    if (timeoutMs < 0) {
        return -1;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 10 is 16,
    // which leaves 84 of 100 ms.
    const uint32_t spent = tickCount() - start;
    return spent >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
}

// Waits until the reader of the stream has taken every byte written
// (SIOCOUTQ: the bytes still queued for it). The kernel wakes nobody when
// that queue empties, so this looks again after pauses that grow from 50 us
// to 2 ms: the channel server reads at once when it is idle.
ChannelIo waitStreamTaken(int socket, uint32_t start, int timeoutMs)
{
    useconds_t pause = 50;
    for (;;) {
        int queued = 0;
        if (ioctl(socket, SIOCOUTQ, &queued) != 0) {
            return ChannelIo::failed;
        }
        if (queued == 0) {
            return ChannelIo::done;
        }
        if (remainingMs(start, timeoutMs) == 0) {
            return ChannelIo::timedOut;
        }
        usleep(pause);
        // Doubles from 50 up to 1600 and once more to 3200, where it stays.
        pause = pause < 2000 ? pause * 2 : pause;
    }
}

}  // namespace

bool channelKeepsPackets(int socket)
{
    int type = 0;
    socklen_t length = sizeof type;
    // A socket whose type can't be read counts as one that keeps packets, so a write to it doesn't
    // go on to waitStreamTaken.
    return getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM;
}

std::string virtualChannelPath(uint32_t session, const std::string& name)
{
    return runFolder() + "/vc/" + std::to_string(session) + "/" + encodeFileName(name);
}

int openVirtualChannel(uint32_t session, const std::string& name, uint32_t* error)
{
    if (session == 0 || name.empty() || name.size() > kMaxNameLength) {
        *error = HX_ERROR_INVALID_PARAMETER;
        return -1;
    }
    const std::string path = virtualChannelPath(session, name);
    sockaddr_un address{};
    // The terminator needs a byte too: with Linux's 108-byte sun_path the longest path that passes
    // has 107.
    if (path.size() >= sizeof address.sun_path) {
        *error = HX_ERROR_FILENAME_EXCED_RANGE;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int channel = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (channel < 0) {
        *error = HX_ERROR_NOT_ENOUGH_MEMORY;
        return -1;
    }
    // errno is turned into *error before close, which may change it. Every failure other than
    // EACCES is reported as nobody listening.
    if (connect(channel, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = errno == EACCES ? HX_ERROR_ACCESS_DENIED : HX_ERROR_FILE_NOT_FOUND;
        close(channel);
        return -1;
    }
    if (!peerIsTrusted(channel, sessionUser(session))) {
        *error = HX_ERROR_ACCESS_DENIED;
        close(channel);
        return -1;
    }
    *error = 0;
    return channel;
}

ChannelIo writeChannelPacket(int socket, const void* data, size_t size, int timeoutMs)
{
    const bool stream = !channelKeepsPackets(socket);
    // Taken once, so the waits for room and for the reader share one timeoutMs.
    const uint32_t start = tickCount();
    const char* bytes = static_cast<const char*>(data);
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a client that has gone could end the process by SIGPIPE
        // instead of giving EPIPE.
        const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 && (!stream || static_cast<size_t>(sent) == size)) {
            // a packet goes whole or not at all; a stream's last part is out
            return stream ? waitStreamTaken(socket, start, timeoutMs) : ChannelIo::done;
        }
        // Only a stream gets here, with part of the data taken: if 3 of 10 bytes went, the next
        // send starts at the fourth with 7 left.
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent == 0 || errno != EAGAIN) {
            return errno == EPIPE || errno == ECONNRESET ? ChannelIo::closed : ChannelIo::failed;
        }
        WaitItem item{socket, kWaitWritable, 0};
        const int ready = waitForAny(&item, 1, remainingMs(start, timeoutMs));
        if (ready == 0) {
            return ChannelIo::timedOut;
        }
        if (ready < 0) {
            return ChannelIo::failed;
        }
    }
}

ChannelIo readChannelPacket(int socket, int stopEvent, void* buffer, size_t size, int timeoutMs,
                            size_t* received)
{
    *received = 0;
    for (;;) {
        WaitItem items[2] = {{socket, static_cast<short>(kWaitReadable | kWaitHangup), 0},
                             {stopEvent, kWaitReadable, 0}};
        const int ready = waitForAny(items, stopEvent >= 0 ? 2 : 1, timeoutMs);
        if (ready == 0) {
            return ChannelIo::timedOut;
        }
        if (ready < 0) {
            return ChannelIo::failed;
        }
        // Stop wins over data that came at the same time; that data stays queued in the socket.
        if (stopEvent >= 0 && items[1].found != 0) {
            return ChannelIo::stopped;
        }
        // A wake-up with nothing to read gives EAGAIN and another wait, where a blocking recv
        // would heed neither the stop event nor the time.
        const ssize_t got = recv(socket, buffer, size, MSG_DONTWAIT);
        // Tested before the hangup flag, so bytes queued before the client hung up are still
        // delivered.
        if (got > 0) {
            *received = static_cast<size_t>(got);
            return ChannelIo::done;
        }
        if (got == 0) {
            // An empty packet, or the end: the client end hung up.
            return (items[0].found & (kWaitClosed | kWaitHangup)) != 0 ? ChannelIo::closed : ChannelIo::done;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return ChannelIo::failed;
        }
    }
}

}  // namespace harvox::platform
