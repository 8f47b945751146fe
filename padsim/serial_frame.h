#pragma once
// The serial line's frames: a 2-byte header (bit 7 marks the start, bit 6 a
// CRC, 13 bits of packed length L), then the raw bytes packed 7 bits to a
// byte; with a CRC-16 (reflected 0xA001, initial 0) behind the message, low
// byte first.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "padsim/bytes.h"

namespace harvox::padsim {

uint16_t crc16(const uint8_t* data, size_t length);

// The frame of a message; empty when the message does not fit the 13-bit
// length (more than 7167 raw bytes with the CRC). With corruptCrc the CRC
// is wrong.
Bytes encodeFrame(const Bytes& message, bool withCrc, bool corruptCrc = false);

// Takes frames out of a byte stream. Bytes outside a frame are discarded.
class FrameReader {
public:
    struct Frame {
        Bytes payload;  // the message, CRC removed
        bool damaged;   // wrong CRC, or a CRC frame shorter than its CRC
    };
    using Sink = std::function<void(const Frame&)>;

    void feed(const uint8_t* data, size_t length, const Sink& sink);

private:
    Bytes mBuffer;  // the current frame, header included; empty outside a frame
};

}  // namespace harvox::padsim
