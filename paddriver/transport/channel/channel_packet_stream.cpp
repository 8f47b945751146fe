/*
 * Gathers the bytes of successive reads in mPending, cuts packets off its front and erases what
 * was used at the end, so a frame split over two reads is handed on once its last byte has come.
 */
#include "paddriver/transport/channel/channel_packet_stream.h"

#include "paddriver/vocabulary/pad_vocabulary.h"

using namespace padvocab::channel;

bool ChannelPacketStream::add(const uint8_t* data, size_t length, const Packet& packet)
{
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
        // Low byte first: 0x05 0x01 gives 5 + 256 = 261.
        const size_t size = static_cast<size_t>(rest[1] | rest[2] << 8);
        if (size > mMaxPacket) {
            sound = false;
            used = mPending.size();
            break;
        }
        if (left < kFrameHeader + size) {
            break;
        }
        // The pointer leads into mPending, whose bytes are erased below, so the callback must copy
        // what it wants to keep.
        packet(rest + kFrameHeader, size);
        used += kFrameHeader + size;
    }
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(used));
    return sound;
}
