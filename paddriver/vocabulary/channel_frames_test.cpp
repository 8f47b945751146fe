#include "paddriver/vocabulary/channel_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(const Bytes& packet)
{
    Bytes bytes{0xFE, static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8)};
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

// The packets of a stream read in pieces of the given size.
std::vector<Bytes> cut(const Bytes& stream, size_t piece, bool* sound = nullptr)
{
    ChannelPacketStream packets(1596);
    std::vector<Bytes> out;
    bool allSound = true;
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t length = std::min(piece, stream.size() - at);
        allSound &= packets.add(stream.data() + at, length,
                                [&](const uint8_t* data, size_t size) { out.emplace_back(data, data + size); });
    }
    if (sound != nullptr) {
        *sound = allSound;
    }
    return out;
}

TEST(ChannelPacketStream, FramesAreCutWhereverTheReadsEnd)
{
    const std::vector<Bytes> packets = {{0x00, 0x01, 0x01},
                                        {0x00, 0x03, 0x00, 0x07, 0x00, '3', '.', '2', '.', '0', '.', '0', 0x01, 0x01, 0x00, 0x01},
                                        Bytes(260, 0x03),
                                        {},
                                        {0x02, 0x20, 0x01}};
    Bytes stream;
    for (const Bytes& packet : packets) {
        const Bytes framed = frame(packet);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, stream.size()}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(cut(stream, piece), packets);
    }
}

TEST(ChannelPacketStream, AReadWithoutFramesIsOnePacket)
{
    // A client that frames nothing: each read is one packet, as before.
    EXPECT_EQ(cut({0x00, 0x01, 0x01, 0x03, 0x01}, 5), (std::vector<Bytes>{{0x00, 0x01, 0x01, 0x03, 0x01}}));
    // Bytes of such a client after a whole frame.
    Bytes stream = frame({0x00, 0x04, 0x01});
    stream.push_back(0x03);
    EXPECT_EQ(cut(stream, stream.size()), (std::vector<Bytes>{{0x00, 0x04, 0x01}, {0x03}}));
}

TEST(ChannelPacketStream, AFrameLongerThanAnyPacketDropsTheRead)
{
    bool sound = true;
    Bytes stream = {0xFE, 0x3D, 0x06, 0x00};  // 1597 bytes announced
    const Bytes next = frame({0x00, 0x02, 0x01});
    EXPECT_TRUE(cut(stream, stream.size(), &sound).empty());
    EXPECT_FALSE(sound);
    // What follows in a later read is cut again.
    ChannelPacketStream packets(1596);
    std::vector<Bytes> out;
    const auto keep = [&](const uint8_t* data, size_t size) { out.emplace_back(data, data + size); };
    EXPECT_FALSE(packets.add(stream.data(), stream.size(), keep));
    EXPECT_TRUE(packets.add(next.data(), next.size(), keep));
    EXPECT_EQ(out, (std::vector<Bytes>{{0x00, 0x02, 0x01}}));
}

}  // namespace
