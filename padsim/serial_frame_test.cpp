/*
 * Tests the frame code in both directions: fixed byte sequences, the limit of the length field, a
 * long stream of random messages, and damaged input. Most tests send encodeFrame's output through
 * readAll, which uses a fresh reader and returns every frame it delivers.
 */
#include "padsim/serial_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace harvox::padsim {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<FrameReader::Frame> readAll(const Bytes& wire)
{
    FrameReader reader;
    std::vector<FrameReader::Frame> frames;
    reader.feed(wire.data(), wire.size(), [&](const FrameReader::Frame& f) { frames.push_back(f); });
    return frames;
}

TEST(SerialFrame, KnownFramesAndCrc)
{
    EXPECT_EQ(encodeFrame(bytesOf("abc"), false), (Bytes{0x80, 0x04, 0x30, 0x58, 0x4C, 0x30}));
    // The CRC 0x9738 follows the message low byte first, so the packed bits are those of 61 62 63
    // 38 97: 40 bits in 6 bytes, the last padded with two 0-bits.
    EXPECT_EQ(encodeFrame(bytesOf("abc"), true), (Bytes{0xC0, 0x06, 0x30, 0x58, 0x4C, 0x33, 0x44, 0x5C}));
    // 0xBB3D is the customary check value of this CRC for the text 123456789.
    EXPECT_EQ(crc16(bytesOf("123456789").data(), 9), 0xBB3D);
    EXPECT_EQ(crc16(bytesOf("abc").data(), 3), 0x9738);
}

TEST(SerialFrame, PackedLengthFitsThirteenBits)
{
    // 7 bytes are 56 bits and fill 8 packed bytes exactly; 8 bytes are 64 bits and need 10. 7167
    // bytes just reach 8191, and one more would need 8192.
    struct Case {
        size_t raw;
        size_t packed;  // 0: refused
    } cases[] = {{7, 8}, {8, 10}, {7167, 8191}, {7168, 0}, {16383, 0}};
    for (const Case& c : cases) {
        const Bytes frame = encodeFrame(Bytes(c.raw, 0x5A), false);
        if (c.packed == 0) {
            EXPECT_TRUE(frame.empty()) << c.raw;
            continue;
        }
        ASSERT_EQ(frame.size(), c.packed + 2) << c.raw;
        EXPECT_EQ(((frame[0] & 0x3F) << 7) | frame[1], static_cast<int>(c.packed));
        const auto frames = readAll(frame);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].payload, Bytes(c.raw, 0x5A));
    }
}

TEST(SerialFrame, RandomMessagesRoundTripInOneStream)
{
    // The fixed seed gives the same messages in every run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes wire;
    std::vector<Bytes> sent;
    for (int i = 0; i < 200; ++i) {
        Bytes message(1 + random() % 300);
        for (uint8_t& b : message) {
            b = static_cast<uint8_t>(random());
        }
        // Frames with and without a CRC alternate, so the reader must go by each header, and one
        // misjudged length would upset the frames behind it.
        const Bytes frame = encodeFrame(message, i % 2 == 0);
        wire.insert(wire.end(), frame.begin(), frame.end());
        sent.push_back(message);
    }
    const auto frames = readAll(wire);
    ASSERT_EQ(frames.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(frames[i].payload, sent[i]);
        EXPECT_FALSE(frames[i].damaged);
    }
}

TEST(SerialFrame, DamagedFramesAndStrayBytes)
{
    // A wrong CRC, and a CRC frame too short to hold its CRC (one packed byte).
    Bytes wire = {0x01, 0x7F};  // outside any frame: discarded
    const Bytes bad = encodeFrame(bytesOf("abc"), true, true);
    wire.insert(wire.end(), bad.begin(), bad.end());
    // The header promises a CRC but only one packed byte: 7 bits, which do not make even one raw
    // byte.
    const Bytes tiny = {0xC0, 0x01, 0x30};
    wire.insert(wire.end(), tiny.begin(), tiny.end());
    // A sound frame behind the broken ones shows that the reader recovers.
    const Bytes good = encodeFrame(bytesOf("ok"), true);
    wire.insert(wire.end(), good.begin(), good.end());
    const auto frames = readAll(wire);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].damaged);
    EXPECT_TRUE(frames[1].damaged);
    EXPECT_TRUE(frames[1].payload.empty());
    EXPECT_FALSE(frames[2].damaged);
    EXPECT_EQ(frames[2].payload, bytesOf("ok"));
}

}  // namespace
}  // namespace harvox::padsim
