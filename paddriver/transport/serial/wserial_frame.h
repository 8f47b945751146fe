#pragma once
// The serial link's frame: a header of two bytes (bit 7 of the first marks
// the frame start, bit 6 a CRC, then the 13-bit count L of packed bytes),
// then the raw bytes packed 7 bits to a byte, most significant bit first.
// Only the first byte of a frame has bit 7 set.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// CRC-16 with the reflected polynomial 0xA001, initial value 0, no final xor.
uint16_t crc16(const uint8_t* data, size_t length);

namespace WSerialFrame {

// The largest count of packed bytes the header holds, and the raw bytes they carry.
constexpr unsigned kMaxPacked = 8191;
constexpr unsigned kMaxRaw = 7167;

// The frame of the raw bytes (the CRC bytes already included); withCrc sets
// the header's CRC bit. More than kMaxRaw bytes give an empty frame.
std::vector<uint8_t> encodeData(const uint8_t* raw, size_t length, bool withCrc);
// The raw bytes of count packed bytes: floor(7 * count / 8) of them.
std::vector<uint8_t> decodeData(const uint8_t* packed, size_t count);

// Finds the frames in a byte stream and hands over each frame's payload
// (without the CRC, which it checks). Bytes outside a frame are discarded,
// and so are frames with a wrong CRC, CRC frames under 2 bytes and empty
// payloads.
class Receiver {
public:
    using Payload = std::function<void(const uint8_t* data, size_t length)>;
    explicit Receiver(Payload payload) : mPayload(std::move(payload)) {}

    void received(const uint8_t* data, size_t length);

private:
    void complete();

    Payload mPayload;
    std::vector<uint8_t> mFrame;  // header included; empty outside a frame
};

}  // namespace WSerialFrame
