#pragma once
// The client's packets out of a channel that is a byte stream (an xrdp
// session's), where reads neither end nor begin with packets. The client
// plug-in, asked with the control command FRAMING, sends every packet as a
// frame: 0xFE, the packet's length (16-bit little-endian), the packet. A
// read that does not begin with a frame comes from a client that frames
// nothing and is taken as one packet, as a packet channel would give it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class ChannelPacketStream {
public:
    using Packet = std::function<void(const uint8_t* data, size_t length)>;

    // Frames longer than maxPacket are not the client's.
    explicit ChannelPacketStream(size_t maxPacket) : mMaxPacket(maxPacket) {}

    // Takes the bytes of one read and hands on every packet that is whole;
    // the start of a frame waits for the next read. False when a frame
    // announced more than maxPacket bytes: what was read is dropped.
    bool add(const uint8_t* data, size_t length, const Packet& packet);

private:
    size_t mMaxPacket;
    std::vector<uint8_t> mPending;
};
