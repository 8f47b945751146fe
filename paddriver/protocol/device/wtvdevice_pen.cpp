// Pen data: plain and encrypted pen reports, the pen-data guard and the
// samples handed to the listener.
#include <cstring>
#include <exception>

#include "paddriver/protocol/crypto/wcrypt_algo.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/lprintf.h"

using namespace padvocab;

namespace {

// A 10-byte sample is newer than the last one when its number is 1 to
// 0x7FFF ahead of it, modulo 2^16; number 0 is always taken.
bool isNewer(uint32_t sequence, uint32_t last)
{
    // The cast takes the distance modulo 2^16: from 0xFFFF to 1 it is 2, so 1 is newer, while from
    // 7 to 5 it is 0xFFFE, which is old. A repeated number gives 0 and is old too.
    const uint16_t ahead = static_cast<uint16_t>(sequence - last);
    return ahead >= 1 && ahead <= 0x7FFF;
}

}  // namespace

void WTVDevice::enterPenData(uint8_t id, const uint8_t* data, unsigned formLength)
{
    // The guard is tried without waiting: while it is held, a report is dropped, not queued.
    // formLength leaves out the id byte, hence data + 1 for the sample and formLength + 1 in the
    // log.
    const PenDataGuard::Hold hold(mPenDataGuard, std::try_to_lock);
    if (!hold.held()) {
        return;
    }
    try {
        processPacketMessage(data + 1, formLength);
    } catch (...) {
        lprintf2(id == kPenData3 ? "%s(PENDATA_RAW3_CMD, %d): caught exception\n"
                            : "%s(PENDATA_RAW_CMD, %d): caught exception\n",
                 "WTVDevice::processMessage", static_cast<int>(formLength + 1));
    }
}

void WTVDevice::decryptBlock(const uint8_t* in, uint8_t* out)
{
    // A missing algorithm or a refused block yields 16 zeros, so callers need no error path: the
    // session ID reads as 0, and a sample with bit 7 clear is dropped by processPacketMessage.
    if (m_pCrypt == nullptr || !m_pCrypt->decrypt(in, out)) {
        std::memset(out, 0, 16);
    }
}

void WTVDevice::encryptedPenData(const uint8_t* data, unsigned length)
{
    const int n = static_cast<int>(length);
    const PenDataGuard::Hold hold(mPenDataGuard, std::try_to_lock);
    if (!hold.held()) {
        return;
    }
    try {
        if (!mEncrypt.load() || m_pCrypt == nullptr) {
            lprintf2("%s(PENDATA_ENCRYPTED_CMD, %d): unexpected message, bEncrypt %s, pCrypt %p\n",
                     "WTVDevice::processMessage", n, mEncrypt.load() ? "true" : "false",
                     static_cast<void*>(m_pCrypt));
        } else {
            uint8_t plain[16];
            decryptBlock(data + 1, plain);
            // The block holds the session ID in bytes 0 to 3, low byte first, then 6-byte samples
            // at 4 and 10. The top byte is widened before its shift because 0x80 or more would not
            // fit a signed int there.
            const uint32_t session = static_cast<uint32_t>(plain[0] | plain[1] << 8 | plain[2] << 16) |
                                     static_cast<uint32_t>(plain[3]) << 24;
            if (session == sessionId()) {
                if (data[0] == kPenDataEncrypted) {
                    processPacketMessage(plain + 4, 6);
                    processPacketMessage(plain + 10, 6);
                } else {
                    // The longer form carries two more bytes per sample outside the encrypted
                    // block, at 17 and 19 of the report; they are joined on here.
                    uint8_t first[8];
                    uint8_t second[8];
                    std::memcpy(first, plain + 4, 6);
                    std::memcpy(first + 6, data + 17, 2);
                    std::memcpy(second, plain + 10, 6);
                    std::memcpy(second + 6, data + 19, 2);
                    processPacketMessage(first, 8);
                    processPacketMessage(second, 8);
                }
            } else {
                lprintf2("%s(PENDATA_ENCRYPTED_CMD, %d): wrong session ID (%x != %x)\n", "WTVDevice::processMessage",
                         n, session, sessionId());
                // The exchange disarms the flag as it reads it, so a run of foreign reports sends
                // one status update until it is armed again.
                if (mSessionErrorArmed.exchange(false)) {
                    sendStatusUpdate(1024, -24);
                }
            }
        }
    } catch (...) {
        lprintf2("%s(PENDATA_ENCRYPTED_CMD, %d): caught exception\n", "WTVDevice::processMessage", n);
    }
}

void WTVDevice::encryptedSample(const uint8_t* data)
{
    if (!mEncrypt.load() || m_pCrypt == nullptr) {
        lprintf1("%s(): got encrypted packet, but no crypto has been setup\n", "WTVDevice::processMessage");
        return;
    }
    uint8_t plain[16];
    decryptBlock(data + 1, plain);
    try {
        processPacketMessage(plain, 10);
    } catch (...) {
        lprintf2("%s(PENDATA_RAW3_CMD, %d): caught exception\n", "WTVDevice::processMessage", 17);
    }
}

void WTVDevice::processPacketMessage(const uint8_t* sample, unsigned formLength)
{
    if ((sample[0] & 0x80) == 0 || !mAcquiring.load()) {
        return;
    }
    HX_WINTAB_PACKET packet{};
    packet.pkTime = 0xFFFFFFFFu;
    packet.pkCursor = 0;
    // Byte 0 also holds the buttons in bits 6 to 4 and the top four pressure bits: 0x95 0x23 gives
    // buttons 1 and pressure 0x523.
    packet.pkButtons = (sample[0] >> 4) & 7u;
    packet.pkNormalPressure = static_cast<uint32_t>((sample[0] & 0x0F) << 8 | sample[1]);
    packet.pkX = sample[2] << 8 | sample[3];
    packet.pkY = sample[4] << 8 | sample[5];
    // Samples shorter than 10 bytes are numbered by the count of samples taken before them, from
    // the value the counter has before it is raised below.
    uint32_t sequence = mSampleCounter.load();
    if (formLength >= 10) {
        sequence = static_cast<uint32_t>(sample[8] << 8 | sample[9]);
        const uint32_t last = mLastSequence.load();
        if (sequence != 0 && mHaveLastSequence.load() && !isNewer(sequence, last)) {
            lprintf2("%s(): discarding old sample with sequence number %u, last seen: %u\n",
                     "WTVDevice::processPacketMessage", sequence, last);
            return;
        }
    }
    ++mSampleCounter;
    mLastSequence.store(sequence);
    mHaveLastSequence.store(true);
    packet.pkSerialNumber = sequence;
    APadListener* listener = mListener.load();
    if (listener != nullptr) {
        listener->tabletEvent(&packet);
    }
}
