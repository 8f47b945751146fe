// Test equipment of the xrdp road, run in the session before the session
// worker: opens this session's channel "KVRvc1" as the driver's server end
// does (WtsApi32; within 30 s, as the client opens it), asks STATUS once to learn the client's answer, then asks
// it <count> times back to back and reads until <count> answers came or
// 10 s passed. Prints "status answers <n> of <count>" (n counts whole
// answers in order) and ends with exit code 0 only when all came and
// nothing else. Usage: channel_burst <count>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/base/error_numbers.h"
#include "platform/sessions/virtual_channel.h"
#include "platform/wtsapi32/wtsapi32.h"

namespace {

using harvox::platform::ChannelIo;
using Clock = std::chrono::steady_clock;

// What came on the channel until `bytes` bytes did, or until nothing more
// came for quietMs after the first byte, or until the deadline.
std::string readUntil(int socket, size_t bytes, int quietMs, Clock::time_point deadline)
{
    std::string got;
    char buffer[4096];
    while (got.size() < bytes && Clock::now() < deadline) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        size_t received = 0;
        const ChannelIo io = harvox::platform::readChannelPacket(socket, -1, buffer, sizeof buffer,
                                                                 got.empty() ? left : std::min(left, quietMs), &received);
        if (io != ChannelIo::done)
            break;
        got.append(buffer, received);
    }
    return got;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc == 2 ? std::atoi(argv[1]) : 0;
    if (count < 1) {
        std::fprintf(stderr, "usage: channel_burst <count>\n");
        return 2;
    }
    // The client opens its channels after the session has started: until
    // then the channel server knows none (error 2). A channel server that
    // answers an open only after its 5 s (error 1460, seen on a loaded
    // machine) is asked again too.
    void* channel = nullptr;
    const Clock::time_point opening = Clock::now() + std::chrono::seconds(30);
    while ((channel = WTSVirtualChannelOpen(HX_WTS_CURRENT_SERVER_HANDLE, HX_WTS_CURRENT_SESSION,
                                            padvocab::channel::kName)) == nullptr &&
           (errno == HX_ERROR_FILE_NOT_FOUND || errno == HX_ERROR_TIMEOUT) && Clock::now() < opening)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    void* handle = nullptr;
    uint32_t size = 0;
    if (channel == nullptr || !WTSVirtualChannelQuery(channel, HX_WTS_VIRTUAL_FILE_HANDLE, &handle, &size)) {
        std::printf("channel_burst: no channel KVRvc1 (error %d)\n", errno);
        return 1;
    }
    const int socket = *static_cast<int*>(handle);
    const unsigned char status[] = {padvocab::channel::kControl, padvocab::channel::kStatus};
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    bool sent = harvox::platform::writeChannelPacket(socket, status, sizeof status, 10000) == ChannelIo::done;
    const std::string answer = sent ? readUntil(socket, SIZE_MAX, 500, deadline) : std::string();
    for (int i = 0; sent && i < count; ++i)
        sent = harvox::platform::writeChannelPacket(socket, status, sizeof status, 10000) == ChannelIo::done;
    const std::string burst = readUntil(socket, answer.size() * count + 1, 500, deadline);
    int whole = 0;
    while (!answer.empty() && burst.compare(whole * answer.size(), answer.size(), answer) == 0 &&
           (whole + 1) * answer.size() <= burst.size())
        ++whole;
    std::printf("status answers %d of %d (%zu bytes, each answer %zu)\n", whole, count, burst.size(), answer.size());
    WTSFreeMemory(handle);
    WTSVirtualChannelClose(channel);
    return sent && whole == count && burst.size() == answer.size() * count ? 0 : 1;
}
