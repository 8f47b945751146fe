/*
 * Packs message bytes into frames for the serial line and recovers the messages from the incoming
 * stream. A sender appends the CRC itself before calling encodeData(), whereas Receiver checks the
 * CRC and strips it before the payload goes on. Only Receiver keeps state: mFrame lets one frame
 * arrive over several received() calls. The callback runs inside received(), on its caller's
 * thread, and its pointer is good only for that call.
 */
#include "paddriver/transport/serial/wserial_frame.h"

#include "utility/lprintf.h"

uint16_t crc16(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

namespace WSerialFrame {

std::vector<uint8_t> encodeData(const uint8_t* raw, size_t length, bool withCrc)
{
    const size_t packed = (8 * length + 6) / 7;
    if (length > kMaxRaw) {
        // The 13-bit count cannot say more; such a frame would be misread.
        lprintf1("%s(): Program error, package size too large (0x%x >= 0x%x)\n", "WSerialProtocol::encodeData",
                 static_cast<unsigned>(packed + 2), kMaxPacked + 3);
        return {};
    }
    std::vector<uint8_t> frame;
    frame.reserve(packed + 2);
    frame.push_back(static_cast<uint8_t>(0x80 | (withCrc ? 0x40 : 0) | (packed >> 7)));
    frame.push_back(static_cast<uint8_t>(packed & 0x7F));
    unsigned bits = 0;
    unsigned pending = 0;
    // At most 6 bits are left from the byte before, so pending never passes 14. Bits already sent
    // stay higher up in the accumulator until the 0x7F mask drops them. 0x61 gives 0x30 and leaves
    // a 1, which leads the next packed byte: with 0x62 that is 0x58.
    for (size_t i = 0; i < length; ++i) {
        bits = (bits << 8) | raw[i];
        pending += 8;
        while (pending >= 7) {
            pending -= 7;
            frame.push_back(static_cast<uint8_t>((bits >> pending) & 0x7F));
        }
    }
    if (pending > 0) {
        frame.push_back(static_cast<uint8_t>((bits << (7 - pending)) & 0x7F));
    }
    return frame;
}

std::vector<uint8_t> decodeData(const uint8_t* packed, size_t count)
{
    std::vector<uint8_t> raw;
    raw.reserve(7 * count / 8);
    unsigned bits = 0;
    unsigned pending = 0;
    for (size_t i = 0; i < count; ++i) {
        bits = (bits << 7) | (packed[i] & 0x7F);
        pending += 7;
        if (pending >= 8) {
            pending -= 8;
            raw.push_back(static_cast<uint8_t>(bits >> pending));
        }
    }
    // The encoder's padding, at most 6 bits, stays in pending and never makes a byte: 4 packed
    // bytes hold 28 bits and give 3 raw bytes.
    return raw;
}

void Receiver::received(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        // A start byte also ends an unfinished frame, so after lost bytes the reader is in step
        // again at the next header.
        if ((byte & 0x80) != 0) {
            mFrame.clear();
        } else if (mFrame.empty()) {
            continue;  // outside a frame
        }
        mFrame.push_back(byte);
        if (mFrame.size() < 2) {
            continue;
        }
        const unsigned packed = (static_cast<unsigned>(mFrame[0] & 0x3F) << 7) | (mFrame[1] & 0x7F);
        if (mFrame.size() - 2 == packed) {
            if (packed > 0) {
                complete();
            }
            mFrame.clear();
        }
    }
}

void Receiver::complete()
{
    std::vector<uint8_t> payload = decodeData(mFrame.data() + 2, mFrame.size() - 2);
    if ((mFrame[0] & 0x40) != 0) {
        if (payload.size() < 2) {
            lprintf2("%s(): CRC frame without CRC, %d bytes\n", "WSerialProtocol::received",
                     static_cast<int>(payload.size()));
            return;
        }
        const size_t size = payload.size() - 2;
        const uint16_t received = static_cast<uint16_t>(payload[size] | (payload[size + 1] << 8));
        const uint16_t calculated = crc16(payload.data(), size);
        if (calculated != received) {
            lprintf2("%s(): CRC error in data, calculated 0x%04x, received 0x%04x\n", "WSerialProtocol::received",
                     calculated, received);
            return;
        }
        payload.resize(size);
    }
    // A CRC frame that carried nothing but its CRC is empty by now. Consumers may rely on at least
    // one byte.
    if (!payload.empty()) {
        mPayload(payload.data(), payload.size());
    }
}

}  // namespace WSerialFrame
