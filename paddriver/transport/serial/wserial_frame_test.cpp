/*
 * Checks the framing against fixed byte sequences, at the size limits and with random data. The
 * encoder and the receiver are tested against literal frames as well as against each other, since
 * a round trip alone would not notice a mistake that both share. withCrc() prepares a message as a
 * sender must, and receiveAll() runs a whole stream through a fresh Receiver, so nothing carries
 * over between cases.
 */
#include "paddriver/transport/serial/wserial_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The low byte goes first, as Receiver expects it: for "abc" the CRC 0x9738 is appended as 38 97.
Bytes withCrc(Bytes message)
{
    const uint16_t crc = crc16(message.data(), message.size());
    message.push_back(static_cast<uint8_t>(crc & 0xFF));
    message.push_back(static_cast<uint8_t>(crc >> 8));
    return message;
}

std::vector<Bytes> receiveAll(const Bytes& stream)
{
    std::vector<Bytes> payloads;
    WSerialFrame::Receiver receiver([&](const uint8_t* data, size_t length) { payloads.emplace_back(data, data + length); });
    receiver.received(stream.data(), stream.size());
    return payloads;
}

TEST(SerialFrame, CrcOfTheCheckTexts)
{
    const Bytes check = bytesOf("123456789");
    EXPECT_EQ(0xBB3D, crc16(check.data(), check.size()));
    const Bytes abc = bytesOf("abc");
    EXPECT_EQ(0x9738, crc16(abc.data(), abc.size()));
    // With length 0 the loop never touches the pointer, and the initial value comes back.
    EXPECT_EQ(0, crc16(nullptr, 0));
}

TEST(SerialFrame, AbcWithAndWithoutCrc)
{
    const Bytes plain = bytesOf("abc");
    // 24 bits need 4 packed bytes: 0110000, 1011000, 1001100 and the remaining 011, which four
    // zero bits fill up to 0x30.
    const Bytes plainFrame{0x80, 0x04, 0x30, 0x58, 0x4C, 0x30};
    EXPECT_EQ(plainFrame, WSerialFrame::encodeData(plain.data(), plain.size(), false));
    const Bytes crc = withCrc(plain);
    // Here the 011 left over is followed by the first four bits of 0x38 instead of padding, so the
    // fourth packed byte is 0x33. The 40 bits take 6 packed bytes.
    const Bytes crcFrame{0xC0, 0x06, 0x30, 0x58, 0x4C, 0x33, 0x44, 0x5C};
    EXPECT_EQ(crcFrame, WSerialFrame::encodeData(crc.data(), crc.size(), true));

    EXPECT_EQ((std::vector<Bytes>{plain}), receiveAll(plainFrame));
    EXPECT_EQ((std::vector<Bytes>{plain}), receiveAll(crcFrame));
}

TEST(SerialFrame, HeaderLengthByRawLength)
{
    struct Case {
        size_t raw;
        unsigned packed;  // 0: refused
    };
    // The sizes lie around the two edges. 7 raw bytes fill 8 packed bytes exactly, and an eighth
    // costs two more. 7167 brings the count to 8191, all 13 bits set, while 7168 would need 8192.
    const Case cases[] = {{1, 2}, {7, 8}, {8, 10}, {7167, 8191}, {7168, 0}, {16383, 0}, {0x4000, 0}};
    for (const Case& c : cases) {
        const Bytes raw(c.raw, 0x5A);
        const Bytes frame = WSerialFrame::encodeData(raw.data(), raw.size(), false);
        if (c.packed == 0) {
            EXPECT_TRUE(frame.empty()) << c.raw;
            continue;
        }
        ASSERT_EQ(c.packed + 2, frame.size()) << c.raw;
        EXPECT_EQ(c.packed, ((frame[0] & 0x3Fu) << 7) | frame[1]) << c.raw;
        // Starts at 1 because only the first byte may have bit 7 set; anywhere else Receiver would
        // take it for a new frame.
        for (size_t i = 1; i < frame.size(); ++i) {
            ASSERT_LT(frame[i], 0x80) << c.raw << " at " << i;
        }
    }
}

TEST(SerialFrame, RandomRoundTripsAcrossSplitReads)
{
    std::mt19937 random(19);
    for (int round = 0; round < 200; ++round) {
        // At most 7000 bytes, so that even with the CRC's two the message stays below kMaxRaw and
        // is not refused.
        Bytes message(1 + random() % 7000);
        for (uint8_t& byte : message) {
            byte = static_cast<uint8_t>(random());
        }
        const bool crc = (round & 1) != 0;
        const Bytes raw = crc ? withCrc(message) : message;
        const Bytes frame = WSerialFrame::encodeData(raw.data(), raw.size(), crc);
        EXPECT_EQ(raw, WSerialFrame::decodeData(frame.data() + 2, frame.size() - 2)) << round;

        std::vector<Bytes> payloads;
        WSerialFrame::Receiver receiver(
            [&](const uint8_t* data, size_t length) { payloads.emplace_back(data, data + length); });
        // Pieces of 1 to 300 bytes go to the same receiver, so a cut can fall anywhere, even
        // between the two header bytes.
        for (size_t at = 0; at < frame.size();) {
            const size_t piece = std::min<size_t>(1 + random() % 300, frame.size() - at);
            receiver.received(frame.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(1u, payloads.size()) << round;
        EXPECT_EQ(message, payloads[0]) << round;
    }
}

TEST(SerialFrame, DamagedAndStrayInputIsDropped)
{
    const Bytes abc = withCrc(bytesOf("abc"));
    Bytes damaged = WSerialFrame::encodeData(abc.data(), abc.size(), true);
    // Turns the packed byte 0x58 into 0x59, which decodes to "afc". The frame keeps its length and
    // completes, so only the CRC can reject it.
    damaged[3] ^= 0x01;
    const Bytes noDecodedByte{0xC0, 0x01, 0x7F};  // 7 bits: no byte
    const Bytes oneByteCrcFrame{0xC0, 0x02, 0x30, 0x00};  // decodes to one byte
    const Bytes emptyHeader{0x80, 0x00};
    const Bytes ok{0x80, 0x04, 0x30, 0x58, 0x4C, 0x30};
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {"wrong crc", damaged, {}},
        {"crc frame without a byte", noDecodedByte, {}},
        {"crc frame of 1 byte", oneByteCrcFrame, {}},
        {"bytes before a frame", Bytes{0x01, 0x02, 0x03, 0x04, 0x7F}, {}},
        {"empty frame then stray bytes then a frame", [&] {
             Bytes s = emptyHeader;
             s.insert(s.end(), {0x30, 0x58, 0x4C, 0x30});
             s.insert(s.end(), ok.begin(), ok.end());
             return s;
         }(),
         {bytesOf("abc")}},
        {"trailing bytes after a frame never complete another", [&] {
             Bytes s = ok;
             s.insert(s.end(), {0x30, 0x58, 0x4C, 0x30, 0x30, 0x58});
             s.insert(s.end(), ok.begin(), ok.end());
             return s;
         }(),
         {bytesOf("abc"), bytesOf("abc")}},
        {"frame cut by a new start", [&] {
             // The header and two of its four packed bytes. The next 0x80 discards them, so one
             // payload comes out.
             Bytes s(ok.begin(), ok.begin() + 4);
             s.insert(s.end(), ok.begin(), ok.end());
             return s;
         }(),
         {bytesOf("abc")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, receiveAll(c.stream)) << c.name;
    }
}

}  // namespace
