/*
 * Packs an operation byte and its payload into one length-prefixed message for a stream socket,
 * and unpacks it at the receiving end. The four-byte size, low byte first, counts the operation
 * and the payload but not itself. Receiving takes the size, checks it and then reads exactly that
 * many bytes.
 */
#include "paddriver/transport/usb/usb_sim_frame.h"

#include <errno.h>

#include "platform/net/unix_endpoint.h"

namespace harvox::usb {

namespace {

constexpr int kFrameTimeoutMs = 5000;

SimReceive receive(int socket, void* data, size_t size, int timeoutMs)
{
    if (platform::receiveExactly(socket, data, size, timeoutMs)) {
        return SimReceive::frame;
    }
    return errno == ETIMEDOUT ? SimReceive::timedOut : SimReceive::closed;
}

}  // namespace

bool sendSimFrame(int socket, uint8_t op, const void* payload, size_t length)
{
    if (length + 1 > kSimMaxFrame) {
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(length + 1);
    std::string frame;
    frame.reserve(length + 5);
    // A payload of 300 bytes gives size 301, sent as 2D 01 00 00 and followed by the operation and
    // the payload, 305 bytes in all.
    for (int shift = 0; shift < 32; shift += 8) {
        frame += static_cast<char>((size >> shift) & 0xFF);
    }
    frame += static_cast<char>(op);
    frame.append(static_cast<const char*>(payload), length);
    return platform::sendExactly(socket, frame.data(), frame.size(), kFrameTimeoutMs);
}

SimReceive receiveSimFrame(int socket, uint8_t& op, std::string& payload, int timeoutMs)
{
    uint8_t header[4];
    // The first byte within the caller's time, the rest of the frame within
    // the frame time.
    SimReceive got = receive(socket, header, 1, timeoutMs);
    if (got == SimReceive::frame) {
        got = receive(socket, header + 1, 3, kFrameTimeoutMs);
    }
    if (got != SimReceive::frame) {
        return got;
    }
    const uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
    // Checked before the buffer is allocated; size 0 would leave no operation byte to read.
    if (size < 1 || size > kSimMaxFrame) {
        return SimReceive::malformed;
    }
    std::string body(size, '\0');
    got = receive(socket, &body[0], size, kFrameTimeoutMs);
    if (got != SimReceive::frame) {
        return got;
    }
    op = static_cast<uint8_t>(body[0]);
    payload.assign(body, 1, std::string::npos);
    return SimReceive::frame;
}

}  // namespace harvox::usb
