/*
 * Cuts a byte stream into single requests. Bytes gather in mBuffer through feed, and next judges
 * the request at its front: a whole one is removed and handed out, an unfinished one stays
 * untouched until more bytes are fed.
 */
#include "padsim/tcp_request.h"

#include <algorithm>

namespace harvox::padsim {
namespace {

constexpr size_t kSetup = 8;
constexpr size_t kKeyChunkGet = 69;
const uint8_t kGetTail[5] = {0x03, 0x00, 0x00, 0x12, 0x00};

}  // namespace

TcpRequestReader::Outcome TcpRequestReader::next(Bytes& message)
{
    if (mBuffer.empty()) {
        return Incomplete;
    }
    const uint8_t type = mBuffer[0];
    // The second byte is tested as soon as it has arrived, so a wrong start is refused before
    // eight bytes are in.
    if ((type != 0xA1 && type != 0x21) || (mBuffer.size() >= 2 && mBuffer[1] != (type == 0xA1 ? 0x01 : 0x09))) {
        mBuffer.clear();
        return Malformed;
    }
    if (mBuffer.size() < kSetup) {
        return Incomplete;
    }
    size_t used = 0;
    if (type == 0x21) {
        used = kSetup + (mBuffer[6] | (mBuffer[7] << 8));
        if (mBuffer.size() < used) {
            return Incomplete;
        }
        message.assign(mBuffer.begin() + kSetup, mBuffer.begin() + used);
        if (message.empty() || message[0] != mBuffer[2]) {
            mBuffer.clear();
            return Malformed;
        }
    } else if (std::equal(kGetTail, kGetTail + 5, mBuffer.begin() + 3)) {
        used = kSetup;
        message = {0x80, mBuffer[2]};
    } else if (mBuffer[2] == 0x40) {
        used = kKeyChunkGet;
        if (mBuffer.size() < used) {
            return Incomplete;
        }
        message.assign(1, 0x80);
        // Bytes 2 to 68 follow the 0x80, so 69 wire bytes give a 68-byte message.
        message.insert(message.end(), mBuffer.begin() + 2, mBuffer.begin() + used);
    } else {
        mBuffer.clear();
        return Malformed;
    }
    mBuffer.erase(mBuffer.begin(), mBuffer.begin() + used);
    return Message;
}

}  // namespace harvox::padsim
