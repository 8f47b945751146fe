/*
 * Turns messages into serial frames and back. encodeFrame adds the CRC, packs message and CRC into
 * 7-bit bytes and puts the length header in front; FrameReader collects a frame across feed calls,
 * unpacks it and checks the CRC before calling the sink. Only the first header byte has bit 7 set,
 * which lets the reader find the next frame after lost or stray bytes.
 */
#include "padsim/serial_frame.h"

namespace harvox::padsim {
namespace {

// The header has 6 + 7 bits for the packed length, so 2^13 - 1 is the largest.
constexpr size_t kMaxPacked = 8191;

// Takes bits from the top of each byte and pads the last group with 0-bits on the right: the 24
// bits of 61 62 63 become 30 58 4C and the remaining 011 becomes 30.
Bytes pack(const Bytes& raw)
{
    Bytes packed;
    packed.reserve((raw.size() * 8 + 6) / 7);
    unsigned accumulator = 0;
    int bits = 0;
    for (uint8_t byte : raw) {
        accumulator = (accumulator << 8) | byte;
        bits += 8;
        while (bits >= 7) {
            bits -= 7;
            packed.push_back(static_cast<uint8_t>((accumulator >> bits) & 0x7F));
        }
    }
    if (bits > 0) {
        packed.push_back(static_cast<uint8_t>((accumulator << (7 - bits)) & 0x7F));
    }
    return packed;
}

Bytes unpack(const uint8_t* packed, size_t count)
{
    Bytes raw;
    raw.reserve(count * 7 / 8);
    unsigned accumulator = 0;
    int bits = 0;
    for (size_t i = 0; i < count; ++i) {
        accumulator = (accumulator << 7) | (packed[i] & 0x7F);
        bits += 7;
        if (bits >= 8) {
            bits -= 8;
            raw.push_back(static_cast<uint8_t>(accumulator >> bits));
        }
    }
    // Fewer than 8 bits are left here; they are the padding from pack and are dropped.
    return raw;
}

}  // namespace

uint16_t crc16(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

Bytes encodeFrame(const Bytes& message, bool withCrc, bool corruptCrc)
{
    Bytes raw = message;
    if (withCrc) {
        // Flipping all 16 bits makes sure the sent CRC differs from the right one.
        const uint16_t crc = static_cast<uint16_t>(crc16(message.data(), message.size()) ^ (corruptCrc ? 0xFFFF : 0));
        putLe16(raw, crc);
    }
    if ((raw.size() * 8 + 6) / 7 > kMaxPacked) {
        return {};
    }
    const Bytes packed = pack(raw);
    const size_t l = packed.size();
    Bytes frame;
    frame.reserve(l + 2);
    frame.push_back(static_cast<uint8_t>(0x80 | (withCrc ? 0x40 : 0) | ((l >> 7) & 0x3F)));
    frame.push_back(static_cast<uint8_t>(l & 0x7F));
    frame.insert(frame.end(), packed.begin(), packed.end());
    return frame;
}

void FrameReader::feed(const uint8_t* data, size_t length, const Sink& sink)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        // A start byte inside an unfinished frame abandons that frame without a call to the sink.
        if (byte & 0x80) {
            mBuffer.clear();
        } else if (mBuffer.empty()) {
            continue;  // not inside a frame
        }
        mBuffer.push_back(byte);
        if (mBuffer.size() < 2) {
            continue;
        }
        const size_t l = ((mBuffer[0] & 0x3F) << 7) | (mBuffer[1] & 0x7F);
        if (mBuffer.size() < 2 + l) {
            continue;
        }
        Frame frame{unpack(mBuffer.data() + 2, l), false};
        const bool withCrc = (mBuffer[0] & 0x40) != 0;
        mBuffer.clear();
        if (withCrc) {
            // Checked first because the subtraction below would wrap around for a payload under 2
            // bytes.
            if (frame.payload.size() < 2) {
                frame.damaged = true;
                frame.payload.clear();
            } else {
                const size_t n = frame.payload.size() - 2;
                const uint16_t received = static_cast<uint16_t>(le16(&frame.payload[n]));
                frame.payload.resize(n);
                // A frame with a wrong CRC still carries its payload, so the sink must look at
                // damaged first.
                frame.damaged = crc16(frame.payload.data(), n) != received;
            }
        }
        sink(frame);
    }
}

}  // namespace harvox::padsim
