/*
 * Holds what the transports share without depending on a carrier: a bulk send that does nothing,
 * the pause after delayed messages, and the texts and byte dumps for log lines.
 */
#include "paddriver/transport/wprotocol.h"

#include <string>

#include "foundation/base/thread.h"
#include "utility/lprintf.h"

// Drops the data without confirming it, which fits the default supportsBulk of false.
void WProtocol::sendBulk(uint8_t, const uint8_t*, int) {}

void WTVTransmitMessage::pauseIfDelayed(int flags)
{
    if ((flags & IsDelayed) != 0) {
        de::quorvel::nubex::Thread::sleep(kDelayMs);
    }
}

const char* resultCodeName(int code)
{
    switch (code) {
    case 0: return "OK";
    case 1: return "wrong command";
    case 2: return "wrong state";
    case 3: return "crc";
    case 255: return "wrong package";
    default: break;
    }
    if (code >= 16 && code <= 31) {
        return "graphics failed";
    }
    if (code >= 32 && code <= 47) {
        return "cryption failed";
    }
    // Reached by codes with no name or range above: 0x81 gives "internal error", 48 "unknown
    // error". 255 has the 0x80 bit too, but the switch has already answered it.
    return (code & 0x80) != 0 ? "internal error" : "unknown error";
}

const char* padStateName(int state)
{
    switch (state) {
    case 0: return "ready";
    case 1: return "wait for image";
    case 2: return "capturing";
    case 3: return "calculating";
    default: return "unknown state";
    }
}

void dumpBytes(int level, const char* label, const uint8_t* data, unsigned length)
{
    std::string hex;
    hex.reserve(length * 3u);
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        hex += ' ';
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0F];
    }
    lprintf(level, "%s - %d bytes: %s\n", label, static_cast<int>(length), hex.c_str());
}
