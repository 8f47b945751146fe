#pragma once
// The channel endpoint with a transport that records every packet written
// (optionally slowed down, to widen races) and lets a test wait for them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/wait_until.h"
#include "vcclient/virtual_channel_tavrine.h"

namespace zerr::testing {

class RecordingEndpoint : public VirtualChannelTavrine {
public:
    using Bytes = std::vector<uint8_t>;

    explicit RecordingEndpoint(EndpointOptions options) : VirtualChannelTavrine(std::move(options)) {}
    ~RecordingEndpoint() override { shutdown(); }

    bool write(const uint8_t* data, uint32_t length) override
    {
        if (mWriteDelayUs > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(mWriteDelayUs));
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            mPackets.emplace_back(data, data + length);
        }
        mChanged.notify_all();
        return true;
    }

    void deliver(const Bytes& packet) { received(packet.data(), static_cast<uint32_t>(packet.size())); }
    // What a transport's destructor does first: access ends for good.
    void end() { shutdown(); }

    std::vector<Bytes> packets()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mPackets;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mPackets.clear();
    }
    // Waits, bounded, until a packet satisfies the test.
    bool waitForPacket(const std::function<bool(const Bytes&)>& test)
    {
        return harvox::testing::waitUntil(mLock, mChanged, [&] {
            std::lock_guard<std::mutex> guard(mLock);
            return std::any_of(mPackets.begin(), mPackets.end(), test);
        });
    }
    bool waitForPacket(const Bytes& wanted)
    {
        return waitForPacket([&](const Bytes& packet) { return packet == wanted; });
    }

    int mWriteDelayUs = 0;

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Bytes> mPackets;
};

}  // namespace zerr::testing
