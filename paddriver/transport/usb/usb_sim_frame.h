#pragma once
// Frames of the simulated USB backend's socket protocol: a u32 little-endian
// length N (1 to 16 MiB), then N bytes: one op byte and N - 1 payload bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace harvox::usb {

constexpr uint32_t kSimMaxFrame = 16u << 20;

enum SimOp : uint8_t {
    kSimList = 0x01,
    kSimOpen = 0x02,
    kSimInput = 0x03,
    kSimGetFeature = 0x04,
    kSimSetFeature = 0x05,
    kSimOutput = 0x06,
    kSimBulk = 0x07,
    kSimResetPipe = 0x08,
    kSimReply = 0x80,        // or'ed into the request's op
    kSimInputReport = 0x90,  // pushed on an input channel
    kSimUnplugged = 0x91,
};

// Sends one frame; false when the peer is gone or the send failed.
bool sendSimFrame(int socket, uint8_t op, const void* payload, size_t length);

// What receiveSimFrame found.
enum class SimReceive { frame, timedOut, closed, malformed };

// Waits at most timeoutMs (-1: no limit) for the start of a frame, then
// reads it whole (a started frame gets 5 s more).
SimReceive receiveSimFrame(int socket, uint8_t& op, std::string& payload, int timeoutMs);

}  // namespace harvox::usb
