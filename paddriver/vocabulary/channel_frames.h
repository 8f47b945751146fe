#pragma once
// Packets over a virtual channel that is a byte stream (an xrdp session's),
// where reads neither end nor begin with packets. Once the two ends agree on
// FRAMING, each sends every packet as a frame: kFrame, the packet's length
// (16-bit little-endian), the packet. A read that does not begin with a
// frame comes from an end that frames nothing and is taken as one packet,
// as a packet channel would give it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "paddriver/vocabulary/pad_vocabulary.h"

// The packet as a frame; empty when it is too long for one.
inline std::vector<uint8_t> channelFrame(const uint8_t* packet, size_t length)
{
    using namespace padvocab::channel;
    if (length > kMaxFramed) {
        return {};
    }
    std::vector<uint8_t> frame{kFrame, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    frame.insert(frame.end(), packet, packet + length);
    return frame;
}

class ChannelPacketStream {
public:
    using Packet = std::function<void(const uint8_t* data, size_t length)>;

    // Frames longer than maxPacket are not the other end's.
    explicit ChannelPacketStream(size_t maxPacket) : mMaxPacket(maxPacket) {}

    // Takes the bytes of one read and hands on every packet that is whole;
    // the start of a frame waits for the next read. False when a frame
    // announced more than maxPacket bytes: what was read is dropped.
    bool add(const uint8_t* data, size_t length, const Packet& packet)
    {
        using namespace padvocab::channel;
        mPending.insert(mPending.end(), data, data + length);
        size_t used = 0;
        bool sound = true;
        while (used < mPending.size()) {
            const uint8_t* rest = mPending.data() + used;
            const size_t left = mPending.size() - used;
            if (rest[0] != kFrame) {
                packet(rest, left);
                used = mPending.size();
                break;
            }
            if (left < kFrameHeader) {
                break;
            }
            const size_t size = static_cast<size_t>(rest[1] | rest[2] << 8);
            if (size > mMaxPacket) {
                sound = false;
                used = mPending.size();
                break;
            }
            if (left < kFrameHeader + size) {
                break;
            }
            packet(rest + kFrameHeader, size);
            used += kFrameHeader + size;
        }
        mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(used));
        return sound;
    }

private:
    size_t mMaxPacket;
    std::vector<uint8_t> mPending;
};
