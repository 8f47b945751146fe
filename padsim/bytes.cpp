/*
 * Turns bytes into hexadecimal text for the logs.
 */
#include "padsim/bytes.h"

namespace harvox::padsim {

std::string toHex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Two digits and a blank per byte; the first byte has no blank, so one place stays spare.
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

}  // namespace harvox::padsim
