// The dispatch of the pad's reports: every report's length is checked before
// a byte of it is read; a report too short is logged and dropped.
#include <algorithm>
#include <cstring>

#include "paddriver/protocol/device/pad_colour.h"
#include "paddriver/protocol/device/pad_model.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/lprintf.h"

using namespace padvocab;

namespace {

// Low byte first, as in the colour, clip, brightness and ink threshold reports: 0x40 0x01 is 320.
unsigned le16(const uint8_t* p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

// High byte first, as in the capabilities report: 0x07 0xD0 is 2000. Mixing up the two readers
// would still give plausible numbers, so check the byte order when adding a field.
unsigned be16(const uint8_t* p)
{
    return static_cast<unsigned>(p[0] << 8 | p[1]);
}

void dump(int level, const char* label, const uint8_t* data, unsigned length)
{
    if (IsLogLevel(level)) {
        dumpBytes(level, label, data, length);
    }
}

// Writes the log line of a report that failed the length check. The limits in the texts are
// literals, while the check itself uses shortestReportLength, so a changed length has to be
// changed in both places. An id without a case is dropped without a line.
void logTooShort(uint8_t id, const uint8_t* data, unsigned length)
{
    const int n = static_cast<int>(length);
    const char* const f = "WTVDevice::processMessage";
    switch (id) {
    case kPenData: lprintf2("%s(PENDATA_RAW_CMD, %d): VectorData: package too short (%d < 7)\n", f, n, n); break;
    case kPadStatus: lprintf2("%s(GET_PAD_STATUS_CMD, %d): Status: package too short (%d < 4)\n", f, n, n); break;
    case kPadInfo: lprintf2("%s(GET_PAD_INFO_CMD, %d): TabletName: package too short (%d < 12)\n", f, n, n); break;
    case kPadCaps: lprintf2("%s(GET_PAD_CAPS_CMD, %d): Capabilities: package too short (%d < 11)\n", f, n, n); break;
    case kPadUid: lprintf2("%s(GET_PAD_UID_CMD, %d): UID: package too short (%d < 5)\n", f, n, n); break;
    case kPadUid2: lprintf2("%s(GET_PAD_UID_CMD2, %d): UID2: package too short (%d < 11)\n", f, n, n); break;
    case kPenDataEncrypted:
        lprintf2("%s(PENDATA_ENCRYPTED_CMD, %d): VectorData: package too short (%d < %d)\n", f, n, n, 17);
        break;
    case kPadPublicKey:
        lprintf2("%s(GET_TAVRINE_PUBLIC_KEY_CMD, %d): Query pad public key: package too short (%d < %d)\n", f, n, n,
                 17);
        dump(3, "WTVDevice::processMessage, Query pad public key: ", data, length);
        break;
    case kDhPrime:
        lprintf2("%s(GET_DH_PRIME_CMD, %d): Query DH prime: package too short (%d < %d)\n", f, n, n, 17);
        dump(3, "WTVDevice::processMessage, Query DH prime: ", data, length);
        break;
    case kDhBase:
        lprintf2("%s(GET_DH_BASE_CMD, %d): Query DH base: package too short or too long (%d < %d)\n", f, n, n, 3);
        dump(3, "WTVDevice::processMessage, Query DH base: ", data, length);
        break;
    case kInkMode: lprintf2("%s(INK_MODE_CMD, %d): package too short (%d < 2)\n", f, n, n); break;
    case kInkThreshold: lprintf2("%s(INK_THRESHOLD_CMD, %d): package too short (%d < 5)\n", f, n, n); break;
    case kPenColor: lprintf2("%s(GET_PENCOLOR_CMD, %d): package too short (%d < 4)\n", f, n, n); break;
    case kBackgroundColor: lprintf2("%s(GET_BACKGROUND_CMD, %d): package too short (%d < 3)\n", f, n, n); break;
    case kClipRect: lprintf2("%s(GET_CLIPRECT_CMD, %d): package too short (%d < 9)\n", f, n, n); break;
    case kBrightness: lprintf2("%s(GET_BRIGHTNESS_CMD, %d): package too short (%d < 3)\n", f, n, n); break;
    case kPenData2: lprintf2("%s(PENDATA_RAW2_CMD, %d): VectorData: package too short (%d < 9)\n", f, n, n); break;
    case kPenDataEncrypted2:
        lprintf2("%s(PENDATA_ENCRYPTED2_CMD, %d): VectorData: package too short (%d < %d)\n", f, n, n, 21);
        break;
    case kPenDataFormat: lprintf2("%s(GET_TIMEVECTORS_CMD, %d): package too short (%d < 2)\n", f, n, n); break;
    case kPenDataEncrypted3:
        lprintf2("%s(PENDATA_ENCRYPTED3_CMD, %d): VectorData: package too short (%d < 17)\n", f, n, n);
        break;
    case kPenData3: lprintf2("%s(PENDATA_RAW3_CMD, %d): VectorData2: package too short (%d < 11)\n", f, n, n); break;
    case kCrypto: lprintf2("%s(SET_CRYPTO_CMD, %d): package too short (%d < 4)\n", f, n, n); break;
    case kEncryptionStatus: lprintf2("%s(GET_ENCR_STATUS_CMD, %d): package too short (%d < 8)\n", f, n, n); break;
    default: break;
    }
}

// What a pen report consumes of a stream.
unsigned consumedLength(uint8_t id, unsigned length)
{
    // A pen report has a fixed size, so bytes after it are left for the caller to feed again: 14
    // bytes starting with a 7-byte kPenData report consume 7. Other reports take the whole buffer.
    return isPenReport(id) ? shortestReportLength(id) : length;
}

}  // namespace

// Returns the number of bytes consumed, or 0 when there is no data or the report is too short. The
// first byte is the id, which selects both the least length and the handler.
int WTVDevice::processMessage(const uint8_t* data, unsigned length)
{
    if (data == nullptr || length == 0) {
        return 0;
    }
    const uint8_t id = data[0];
    restoreLink();  // the pad speaks: it is there
    lprintf5("%s(): got msg of type %u, length %u\n", "WTVDevice::processMessage", id, length);
    dump(5, "WTVDevice::processMessage: ", data, length);
    unsigned consumed = 0;
    // This one comparison guards the fixed offsets read in handleReport and the methods it calls.
    // Whatever lies beyond the shortest form needs its own length test there.
    if (length < shortestReportLength(id)) {
        logTooShort(id, data, length);
    } else {
        handleReport(data, length);
        // Comes after handleReport, so the report's values are already stored when the answer is
        // noted. A short report is not noted as an answer, though receivedMessage is still called
        // for it.
        noteAnswer(id);
        consumed = consumedLength(id, length);
    }
    receivedMessage(id);
    return static_cast<int>(consumed);
}

// Expects a report that has passed the length check in processMessage. Most cases store what they
// decode in atomic fields; texts go under mTextLock and key data under mKeyLock.
void WTVDevice::handleReport(const uint8_t* data, unsigned length)
{
    const int n = static_cast<int>(length);
    const char* const f = "WTVDevice::processMessage";
    switch (data[0]) {
    // The lengths passed for the plain pen reports leave out the id: 6, 8 and 10 for reports of 7,
    // 9 and 11 bytes. processPacketMessage reads a sequence number from the 10-byte form alone.
    case kPenData: enterPenData(kPenData, data, 6); break;
    case kPenData2: enterPenData(kPenData2, data, 8); break;
    case kPenData3: enterPenData(kPenData3, data, 10); break;
    case kPenDataEncrypted:
    case kPenDataEncrypted2: encryptedPenData(data, length); break;
    case kPenDataEncrypted3: encryptedSample(data); break;
    case kPadStatus:
        mStatus.store(data[1]);
        mLastResult.store(data[2]);
        lprintf4("%s(GET_PAD_STATUS_CMD, %d): Status code 0x%x (%s), Last Result 0x%x (%s), Status Flags 0x%x\n", f, n,
                 data[1], padStateName(data[1]), data[2], resultCodeName(data[2]), data[3]);
        break;
    case kResetDevice: lprintf4("%s(RESET_DEVICE_CMD, %d): Reset command\n", f, n); break;
    case kPadInfo: padInfo(data, length); break;
    case kPadCaps: padCaps(data, length); break;
    case kPadUid:
        // Low byte first: 78 56 34 12 becomes 0x12345678. The last byte is cast before the shift,
        // so that a set top bit does not run into the sign of an int.
        mUid.store(static_cast<uint32_t>(data[1] | data[2] << 8 | data[3] << 16) |
                   static_cast<uint32_t>(data[4]) << 24);
        lprintf4("%s(GET_PAD_UID_CMD, %d): UID 0x%x (0x%x, 0x%x, 0x%x, 0x%x)\n", f, n, mUid.load(), data[1], data[2],
                 data[3], data[4]);
        break;
    case kPadUid2: {
        std::lock_guard<std::mutex> lock(mTextLock);
        std::memcpy(mUid2, data + 1, 10);
        // The ten bytes from the pad bring no terminator, and the log line below prints the array
        // as a string. Both steps stay under mTextLock, so a reader holding it does not see a
        // half-written text.
        mUid2[10] = 0;
        lprintf4("%s(GET_PAD_UID_CMD2): UID2: %s\n", f, mUid2);
        break;
    }
    case kPadPublicKey: std::memcpy(mPadPublicKey, data + 1, 16); break;
    case kDhPrime:
        std::memcpy(mDhPrime, data + 1, 16);
        dump(4, "WTVDevice::processMessage, Query DH prime: ", data + 1, 16);
        break;
    case kDhBase:
        // Cleared before the copy so that no byte of an earlier base remains. At most two bytes
        // are copied, however long the report is.
        std::memset(mDhBase, 0, sizeof mDhBase);
        std::memcpy(mDhBase, data + 1, std::min(length - 1, 2u));
        dump(4, "WTVDevice::processMessage, Query DH base: ", data, std::min(length, 3u));
        break;
    case kInkMode:
        // Reduced to 0 or 1, whatever nonzero value the pad sends: 0x05 is stored as 1.
        mInkMode.store(data[1] != 0 ? 1 : 0);
        lprintf4("%s(INK_MODE_CMD, %d): Ink mode: ink mode is %d, %s\n", f, n, mInkMode.load(),
                 data[1] != 0 ? "on" : "off");
        break;
    case kInkThreshold:
        // The two thresholds are logged but not stored, so no getter can return them from here.
        lprintf4("%s(INK_THRESHOLD_CMD, %d): Ink Threshold: ink on %d, off %d\n", f, n, le16(data + 1), le16(data + 3));
        break;
    case kPenColor:
        // The colour arrives as RGB565: AA 11 reads as 0x11AA and is stored as 0x103450. The low
        // bits dropped by that format come back as zeros.
        mPenColor.store(fromRgb565(le16(data + 1)));
        // Read as a signed byte, so 0xFF becomes -1 rather than 255.
        mPenWidth.store(static_cast<int8_t>(data[3]));
        lprintf4("%s(GET_PENCOLOR_CMD, %d): Pen ForegroundColor 0x%x, Thickness %d\n", f, n, mPenColor.load(),
                 mPenWidth.load());
        break;
    case kBackgroundColor:
        mBackgroundColor.store(fromRgb565(le16(data + 1)));
        lprintf4("%s(GET_BACKGROUND_CMD, %d): BackgroundColor 0x%x\n", f, n, mBackgroundColor.load());
        break;
    case kClipRect:
        for (int i = 0; i < 4; ++i) {
            // Each edge takes two bytes, in the order left, top, right, bottom. The four are
            // separate atomic stores, so a reader in another thread can see edges of two different
            // reports.
            mClip[i].store(static_cast<int>(le16(data + 1 + 2 * i)));
        }
        lprintf4("%s(GET_CLIPRECT_CMD, %d): Clipping Rect left %ld, top %ld, right %ld, bottom %ld\n", f, n,
                 static_cast<long>(mClip[0].load()), static_cast<long>(mClip[1].load()),
                 static_cast<long>(mClip[2].load()), static_cast<long>(mClip[3].load()));
        break;
    case kBrightness:
        mBrightness.store(static_cast<int>(le16(data + 1)));
        lprintf4("%s(GET_BRIGHTNESS_CMD, %d): Brightness [min 0 .. max 3] %d\n", f, n, mBrightness.load());
        break;
    case kPenDataFormat:
        mPenDataFormat.store(data[1]);
        lprintf4("%s(GET_TIMEVECTORS_CMD, %d): Send format %u\n", f, n, static_cast<unsigned>(data[1]));
        break;
    case kCrypto: cryptoReport(data, length); break;
    case kEncryptionStatus: encryptionStatus(data, length); break;
    case kResultCode: dump(4, "WTVDevice::processMessage(): Resultcode: ", data + 1, length - 1); break;
    // An unknown id is dumped but still consumed whole by processMessage, so the caller does not
    // get the same bytes back as unread.
    default: dump(2, "WTVDevice::processMessage, unknown message type: ", data, length); break;
    }
}

void WTVDevice::padInfo(const uint8_t* data, unsigned length)
{
    const int n = static_cast<int>(length);
    const char* text = reinterpret_cast<const char*>(data + 1);
    // The name field is nine bytes, 1 to 9, and may fill them without a terminator, so strnlen
    // bounds the search and does not run into the firmware bytes.
    const std::string name(text, strnlen(text, 9));
    {
        // The lock covers just the assignment; the logging and decoding below work on the local
        // copy.
        std::lock_guard<std::mutex> lock(mTextLock);
        mName = name;
    }
    // Major version in the high byte, minor in the low one: 2 and 7 give 0x207.
    mFirmware.store(data[10] << 8 | data[11]);
    if (length >= 17) {
        lprintf4("%s(GET_PAD_INFO_CMD, %d): Pad info: Name %s, FirmwareVersion %d.%d, iSec %s, iSec Version "
                 "%d.%d.%d.%d\n",
                 "WTVDevice::processMessage", n, name.c_str(), data[10], data[11], (data[12] & 1) != 0 ? "yes" : "no",
                 data[13], data[14], data[15], data[16]);
    } else {
        lprintf4("%s(GET_PAD_INFO_CMD, %d): Pad info: Name %s, FirmwareVersion %d.%d\n", "WTVDevice::processMessage",
                 n, name.c_str(), data[10], data[11]);
    }
    // An undecodable name is logged and leaves the earlier mModel in place, although mName has
    // already changed by then.
    const int model = decodeModelName(name);
    if (model == ModelUnknown) {
        lprintf1("%s(): unknown STU model: %s\n", "WTVDevice::decodeModelName", name.c_str());
    } else {
        mModel.store(model);
    }
}

// Reads two forms. The 11-byte one holds the ranges and the display size; the one of 17 bytes or
// more adds sample rate, resolution and feature flags. With the short form, rate, resolution and
// colour flag keep their earlier values.
void WTVDevice::padCaps(const uint8_t* data, unsigned length)
{
    const int n = static_cast<int>(length);
    const char* const f = "WTVDevice::processMessage";
    mMaxX.store(static_cast<int>(be16(data + 1)));
    mMaxY.store(static_cast<int>(be16(data + 3)));
    mMaxP.store(static_cast<int>(be16(data + 5)));
    mLcdWidth.store(static_cast<int>(be16(data + 7)));
    mLcdHeight.store(static_cast<int>(be16(data + 9)));
    // Switched off first and on again below only if this report asks for it, so the setting does
    // not linger from an earlier report.
    mTransport->setCompressedTransfer(false);
    const bool padValues = length >= 17 && data[11] != 0;
    // The name comes from the last info report, so that report has to be handled before this one
    // for the STU-500 test to apply.
    const std::string name = getName();
    if (length >= 17) {
        if (name.find("STU-500") == std::string::npos && data[11] != 0) {
            mSampleRate.store(data[11]);
            const int resolution = static_cast<int>(be16(data + 12));
            // A resolution of 0 is logged and skipped, which keeps the earlier value; the sample
            // rate of the same report is still taken.
            if (resolution > 0) {
                mResolution.store(resolution);
            } else {
                lprintf2("%s(GET_PAD_CAPS_CMD, %d): resolution %d ignored\n", f, n, resolution);
            }
            // Has to be stored before the next test, which refuses compressed transfers for a
            // colour display. Byte 16 is compared as a whole, so 0x41 and 0xC0 do not switch them
            // on.
            mColorLcd.store((data[14] & 1) != 0);
            if (hasDisplaySettings() && data[16] == 0x40 && !mColorLcd.load()) {
                lprintf3("%s(GET_PAD_CAPS_CMD, %d): Enabled compressed image transfers over TCP / Serial line (0x%d)\n",
                         f, n, 64);
                mTransport->setCompressedTransfer(true);
            }
        }
        // Stands outside the block above, so it also applies to an STU-500 or a sample rate of 0.
        // Over USB the chunk size is left alone.
        if ((data[15] & 1) != 0 && mTransport->getTransportType() != WProtocol::TransportUsb) {
            lprintf3("%s(GET_PAD_CAPS_CMD, %d): Enable big image chunks over TCP / Serial line (0x%d)\n", f, n, 7087);
            mTransport->setChunkSize(7087);
        }
        // The algorithm is chosen here, once name and capabilities are known, and only for the
        // long form. An 11-byte report does not reach this point.
        if (mEncrypt.load()) {
            lprintf5("%s(): encryption requested for model %s\n", f, name.c_str());
            selectCryptAlgorithm();
        }
    }
    lprintf4("%s(GET_PAD_CAPS_CMD, %d): Capabilities: MaxX %d, MaxY %d, MaxP %d, LCD %d * %d, [Pad %s]: SampleRate %d, "
             "Resolution %d[DPI], Color Images %s\n",
             f, n, mMaxX.load(), mMaxY.load(), mMaxP.load(), mLcdWidth.load(), mLcdHeight.load(),
             padValues ? "yes" : "no", mSampleRate.load(), mResolution.load(),
             mColorLcd.load() ? "Zlib" : (mTransport->getCompressedTransfer() ? "Zlib-Transfer" : "Raw"));
}

void WTVDevice::cryptoReport(const uint8_t* data, unsigned length)
{
    const int n = static_cast<int>(length);
    if (data[1] == 4) {
        // The smallest of the announced length, 64 and the bytes present: 60 announced in a 6-byte
        // report gives 2. length - 4 cannot wrap, since a kCrypto report has at least 4 bytes
        // here.
        const unsigned chunk = std::min({static_cast<unsigned>(data[3]), 64u, length - 4});
        std::lock_guard<std::mutex> lock(mKeyLock);
        // Chunks are joined in the order of arrival, and nothing in this method empties the
        // buffer, so a new key needs it cleared beforehand.
        mKeyBuffer.append(reinterpret_cast<const char*>(data + 4), chunk);
        lprintf5("%s(SET_CRYPTO_CMD, %d): key chunk of %u bytes, %u in all\n", "WTVDevice::processMessage", n, chunk,
                 static_cast<unsigned>(mKeyBuffer.size()));
    } else if (data[1] == 3 && length >= 12) {
        // The status form is logged and not stored. It reads up to byte 11, past the 4 bytes
        // checked by processMessage, hence the test for 12 above; a shorter one is dumped below.
        lprintf4("%s(SET_CRYPTO_CMD, %d): status: symmetric %u, asymmetric %u, keys 0x%x, RSA %u/%u/%u, result %u, "
                 "invalid 0x%x\n",
                 "WTVDevice::processMessage", n, data[4], data[5], data[6], data[7], data[8], data[9], data[10],
                 data[11]);
    } else {
        dump(4, "WTVDevice::processMessage, crypto: ", data, length);
    }
}

void WTVDevice::encryptionStatus(const uint8_t* data, unsigned length)
{
    {
        // mRsaStates takes bytes 4 to 6 in one step under mKeyLock, and the lock is released
        // before the logging.
        std::lock_guard<std::mutex> lock(mKeyLock);
        std::memcpy(mRsaStates, data + 4, 3);
    }
    lprintf4("%s(GET_ENCR_STATUS_CMD, %d): symmetric %u, asymmetric %u, RSA states %u/%u/%u, result %u\n",
             "WTVDevice::processMessage", static_cast<int>(length), data[1], data[2], data[4], data[5], data[6],
             data[7]);
}
