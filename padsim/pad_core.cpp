/*
 * Plays the pad's side of the conversation: a message enters at handle, passes the configured
 * faults and goes to answerGet or applySet, which hands image commands on to imageCommand and
 * finishImage. The private methods expect mMutex to be held already and must not call a public
 * method that takes it again. An image moves mStatus from waiting to calculating; there is no
 * timer, so status() ends that by the clock when it is next asked. The pen format, capture flag
 * and session number set through applySet decide the shape in which penReports gives out samples.
 */
#include "padsim/pad_core.h"

#include <algorithm>
#include <cstring>

#include "padsim/pad_crypto.h"

namespace harvox::padsim {
namespace {

// The Diffie-Hellman parameters a pad that offers that exchange reports.
const uint8_t kPrime[16] = {0x5B, 0xE7, 0xEE, 0x4C, 0x74, 0x24, 0x20, 0x3F,
                            0xD4, 0x57, 0x60, 0xB0, 0xDF, 0x73, 0x28, 0xBA};

KeyExchange::Options keyOptions(const PadProfile& p, const PadFaults& f)
{
    KeyExchange::Options o;
    o.busyMs = p.keyBusyMs;
    o.plaintextLength = f.plaintextLength;
    o.emptyChunk = f.emptyChunk;
    o.errorState = f.keyError;
    return o;
}

uint32_t le32(const uint8_t* p)
{
    // The lowest byte comes first: 78 56 34 12 gives 0x12345678. The top byte is cast before its
    // shift, as a value of 0x80 or more would not fit a signed int there.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Shortest length of each SET the pad takes, 0 for reports it does not know.
size_t setLength(uint8_t id)
{
    // Lengths count the id byte: 0x0A needs 5, the id and four UID bytes. The fixed offsets
    // applySet reads rely on these numbers, and an id missing here is refused before its case is
    // reached.
    switch (id) {
    case 0x04: case 0x0E: case 0x16: case 0x20: case 0x21: case 0x25: case 0x27: case 0x32: return 2;
    case 0x29: case 0x2B: case 0x1B: return 3;
    case 0x28: return 4;
    case 0x0A: case 0x15: case 0x22: return 5;
    case 0x2A: return 9;
    case 0x13: case 0x1A: return 17;
    case 0x26: case 0x40: return 4;
    default: return 0;
    }
}

bool displaySetting(uint8_t id) { return id >= 0x28 && id <= 0x2B; }

}  // namespace

PadCore::PadCore(const PadProfile& profile, const PadFaults& faults, Clock clock)
    : mProfile(profile), mFaults(faults), mClock(std::move(clock)), mUid(profile.uid),
      mKeys(keyOptions(profile, faults))
{
    mClip[2] = static_cast<uint16_t>(profile.lcdWidth);
    mClip[3] = static_cast<uint16_t>(profile.lcdHeight);
}

void PadCore::log(const std::string& line)
{
    if (mLog) {
        mLog(line);
    }
}

uint8_t PadCore::status()
{
    if (mFaults.neverReady) {
        return kStatusCalculating;
    }
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x14 it is 36
    // ms. Encrypted capture that was on before the image resumes by itself.
    if (mStatus == kStatusCalculating &&
        mClock() - mCalculatingSince >= static_cast<uint32_t>(mProfile.imageBusyMs)) {
        mStatus = mEncryptedCapture ? kStatusCapturing : kStatusReady;
    }
    return mStatus;
}

Answer PadCore::handle(const Bytes& message)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mLog) {
        mLog(toHex(message));
    }
    Answer answer;
    if (message.empty() || (message[0] == 0x80 && message.size() < 2)) {
        answer.result = mLastResult = kResultWrongPackage;
        return answer;
    }
    const bool get = message[0] == 0x80 || message[0] == 0x50;
    const uint8_t id = message[0] == 0x80 ? message[1] : message[0];
    if (mFaults.silentIds.count(id) != 0 || mFaults.hushed) {
        answer.kind = Answer::Silent;
        return answer;
    }
    // Counts 0x26 messages only. With hushAfter 2 the first piece lowers it to 1 and is answered
    // as usual; the second reaches 0, is still applied, and silences everything from then on.
    if (id == 0x26 && !get && mFaults.hushAfter > 0 && --mFaults.hushAfter == 0) {
        mFaults.hushed = true;  // this piece is taken, and answered no more
        answer.kind = Answer::Silent;
        applySet(message);
        return answer;
    }
    if (get) {
        answer = answerGet(id);
        if (answer.kind == Answer::Report && mFaults.shortIds.count(id) != 0) {
            answer.report.pop_back();
        }
    } else if (mFaults.naks > 0) {
        // Only SETs use up these counts. A NAK leaves mLastResult as it was, while the forced
        // result below is recorded there; in both cases the SET is not carried out.
        --mFaults.naks;
        answer.result = kResultCrc;
    } else if (mFaults.resultCount > 0) {
        --mFaults.resultCount;
        answer.result = mLastResult = static_cast<uint8_t>(mFaults.resultCode);
    } else {
        answer.result = mLastResult = applySet(message);
    }
    // A negative lateId delays every answer that gets this far. The delay is only noted for the
    // caller; the core does not wait.
    if (mFaults.lateMs > 0 && (mFaults.lateId < 0 || mFaults.lateId == id)) {
        answer.delayMs = mFaults.lateMs;
    }
    return answer;
}

Bytes PadCore::statusReport()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return answerGet(0x03).report;
}

Answer PadCore::answerGet(uint8_t id)
{
    Answer a;
    a.kind = Answer::Report;
    Bytes& r = a.report;
    const PadProfile& p = mProfile;
    const bool dh = p.crypto == KeyAgreement::DiffieHellman;
    r.push_back(id);
    switch (id) {
    case 0x03:
        r.push_back(status());
        r.push_back(mLastResult);
        r.push_back(0);
        break;
    case 0x08:
        // Makes the id and a nine-byte name field filled up with zeros, so a name must not exceed
        // nine characters. STU-540 leaves two zeros, and the firmware bytes land at 10 and 11.
        r.resize(10, 0);
        std::copy(p.name.begin(), p.name.end(), r.begin() + 1);
        r.push_back(static_cast<uint8_t>(p.firmwareMajor));
        r.push_back(static_cast<uint8_t>(p.firmwareMinor));
        break;
    case 0x09:
        putBe16(r, p.maxX);
        putBe16(r, p.maxY);
        putBe16(r, p.maxP);
        putBe16(r, p.lcdWidth);
        putBe16(r, p.lcdHeight);
        // The short form ends here at 11 bytes: the id and five 16-bit values. The long form adds
        // six bytes to make the 17.
        if (p.capsLength == 17) {
            r.push_back(static_cast<uint8_t>(p.rate));
            putBe16(r, p.dpi);
            r.push_back(p.color ? 1 : 0);
            r.push_back(p.bigChunks ? 1 : 0);
            r.push_back(p.compressed ? 0x40 : 0);
        }
        break;
    case 0x0A:
        for (int shift = 0; shift < 32; shift += 8) {
            r.push_back(static_cast<uint8_t>(mUid >> shift));
        }
        break;
    case 0x0B:
        if (p.uid2.empty()) {
            return Answer{Answer::Result, {}, kResultWrongCommand, 0};
        }
        r.insert(r.end(), p.uid2.begin(), p.uid2.end());
        break;
    case 0x14:
        r.resize(17, dh ? 0x5A : 0);
        break;
    case 0x1A:
        if (dh) {
            r.insert(r.end(), kPrime, kPrime + 16);
        } else {
            r.resize(17, 0);
        }
        break;
    case 0x1B:
        r.push_back(dh ? 0x07 : 0);
        r.push_back(0);
        break;
    case 0x21:
        r.push_back(mInk);
        break;
    case 0x22:
        putLe16(r, mInkOn);
        putLe16(r, mInkOff);
        break;
    case 0x28:
        putLe16(r, mPenColor);
        r.push_back(mPenWidth);
        break;
    case 0x29:
        putLe16(r, mBackground);
        break;
    case 0x2A:
        for (uint16_t v : mClip) {
            putLe16(r, v);
        }
        break;
    case 0x2B:
        putLe16(r, mBrightness);
        break;
    case 0x32:
        r.push_back(mPenFormat);
        break;
    case 0x40:
        if (p.crypto != KeyAgreement::Rsa) {
            return Answer{Answer::Result, {}, kResultWrongCommand, 0};
        }
        // Replaces the whole report, with the id pushed above, so what mKeys returns must begin
        // with its own id.
        r = mKeys.chunkReport(mClock());
        break;
    case 0x50:
        if (p.crypto != KeyAgreement::Rsa) {
            return Answer{Answer::Result, {}, kResultWrongCommand, 0};
        }
        r = mKeys.statusReport(mClock());
        break;
    default:
        return Answer{Answer::Result, {}, kResultWrongCommand, 0};
    }
    return a;
}

uint8_t PadCore::applySet(const Bytes& m)
{
    const uint8_t id = m[0];
    const size_t shortest = setLength(id);
    if (shortest == 0 || (displaySetting(id) && mProfile.modelNumber < 4)) {
        return kResultWrongCommand;
    }
    if (m.size() < shortest) {
        return kResultWrongPackage;
    }
    switch (id) {
    case 0x04:
        reset();
        break;
    case 0x0A:
        mUid = le32(&m[1]);
        break;
    case 0x0E:
        mRenderMode = m[1];
        break;
    case 0x13: case 0x1A: case 0x1B:
        return mProfile.crypto == KeyAgreement::DiffieHellman ? kResultOk : kResultWrongCommand;
    case 0x15:
        if (mProfile.crypto != KeyAgreement::Rsa) {
            return kResultWrongCommand;
        }
        // status() is asked rather than mStatus, so that an image whose busy time has run out no
        // longer blocks the start. A second start during capture is refused too, since the pad is
        // then not ready.
        if (status() != kStatusReady || !mKeys.sessionReady(mClock())) {
            return kResultWrongState;
        }
        mSession = le32(&m[1]);
        mEncryptedCapture = true;
        // Drops a sample left from an earlier capture, which would else be paired with the first
        // of this one under the new session number.
        mHalfPending = false;
        mStatus = kStatusCapturing;
        break;
    case 0x16:
        if (mEncryptedCapture) {
            mEncryptedCapture = false;
            // While an image is open or being calculated the status must run its course; with the
            // flag cleared, status() then ends at ready instead of capturing.
            if (mStatus == kStatusCapturing) {
                mStatus = kStatusReady;
            }
        }
        break;
    case 0x20: case 0x25: case 0x26: case 0x27:
        return imageCommand(m);
    case 0x21:
        mInk = m[1] != 0 ? 1 : 0;
        break;
    case 0x22:
        mInkOn = static_cast<uint16_t>(le16(&m[1]));
        mInkOff = static_cast<uint16_t>(le16(&m[3]));
        break;
    case 0x28:
        mPenColor = static_cast<uint16_t>(le16(&m[1]));
        mPenWidth = m[3] & 3;
        break;
    case 0x29:
        mBackground = static_cast<uint16_t>(le16(&m[1]));
        break;
    case 0x2A:
        for (int i = 0; i < 4; ++i) {
            mClip[i] = static_cast<uint16_t>(le16(&m[1 + 2 * i]));
        }
        break;
    case 0x2B:
        if (le16(&m[1]) > 3) {
            return kResultWrongPackage;
        }
        mBrightness = static_cast<uint16_t>(le16(&m[1]));
        break;
    case 0x32:
        if (m[1] != 0 && m[1] != 3) {
            return kResultWrongPackage;
        }
        mPenFormat = m[1];
        break;
    case 0x40: {
        if (mProfile.crypto != KeyAgreement::Rsa) {
            return kResultWrongCommand;
        }
        const uint8_t result = mKeys.command(m, mClock());
        // For tests that look for the key where it must never appear.
        if (result == kResultOk && m[1] == 5 && mKeys.keyUsable()) {
            log("session key " + toHex(mKeys.sessionKey(), 32));
        }
        return result;
    }
    default:
        return kResultWrongCommand;
    }
    return kResultOk;
}

// Leaves the UID, render mode, display settings, ink times, keys and sample count as they are.
// begin(0) drops the pieces of an open transfer, as the pad no longer waits for more.
void PadCore::reset()
{
    mStatus = kStatusReady;
    mInk = 0;
    mPenFormat = 0;
    mEncryptedCapture = false;
    mHalfPending = false;
    mImage.begin(0);
}

uint8_t PadCore::imageCommand(const Bytes& m)
{
    const uint8_t state = status();
    switch (m[0]) {
    case 0x20:
        if (state != kStatusReady && state != kStatusCapturing) {
            return kResultWrongState;
        }
        log("display cleared");
        return kResultOk;
    case 0x25:
        // A new start also abandons a transfer that never ended.
        if (state == kStatusCalculating) {
            return kResultWrongState;
        }
        mImage.begin(m[1]);
        mStatus = kStatusWaitImage;
        return kResultOk;
    case 0x26:
        if (state != kStatusWaitImage) {
            return kResultWrongState;
        }
        return mImage.piece(m) ? kResultOk : kResultWrongPackage;
    default:
        if (state != kStatusWaitImage) {
            return kResultWrongState;
        }
        return finishImage();
    }
}

uint8_t PadCore::finishImage()
{
    // Set before decoding, so that a refused image keeps the pad busy as long as one that is
    // shown.
    mStatus = kStatusCalculating;
    mCalculatingSince = mClock();
    log("image mode=" + std::to_string(mImage.mode()) + " coded=" + std::to_string(mImage.coded().size()) +
        " pieces=" + std::to_string(mImage.pieces()));
    DisplayImage image;
    if (!decodeImage(mImage.mode(), mImage.coded(), mProfile.lcdWidth, mProfile.lcdHeight, mProfile.color,
                     image)) {
        log("image refused");
        return kResultGraphicsFailed;
    }
    ++mImages;
    if (mDisplay) {
        // Runs with mMutex held: a sink that called back into handle, bulk or penReports would
        // lock it a second time, which std::mutex does not allow.
        mDisplay(image);
    }
    return kResultOk;
}

bool PadCore::bulk(const Bytes& data)
{
    std::lock_guard<std::mutex> lock(mMutex);
    log("bulk " + std::to_string(data.size()) + " bytes");
    // Bit 0x10 of the mode marks a bulk mode: 0x12 takes the data here, 0x02 must get it in 0x26
    // pieces.
    if (status() != kStatusWaitImage || (mImage.mode() & 0x10) == 0) {
        return false;
    }
    mImage.bulk(data);
    return true;
}

Bytes PadCore::encryptedReport(const uint8_t plain[16], const uint8_t* clearTail, size_t tailLength,
                               uint8_t id)
{
    Bytes report(17 + tailLength, 0);
    report[0] = id;
    encryptBlock(mKeys.sessionKey(), plain, &report[1]);
    std::copy(clearTail, clearTail + tailLength, report.begin() + 17);
    return report;
}

std::vector<Bytes> PadCore::penReports(const PenSample& sample, uint16_t timeField)
{
    std::lock_guard<std::mutex> lock(mMutex);
    uint8_t s[10];
    encodeSample(sample, s);
    s[6] = static_cast<uint8_t>(timeField >> 8);
    s[7] = static_cast<uint8_t>(timeField);
    // Every sample without a number of its own advances the count, also in formats that do not
    // send it. The first gets 1, and after 65535 comes 0.
    const uint16_t seq = sample.sequence >= 0 ? static_cast<uint16_t>(sample.sequence) : ++mSequence;
    s[8] = static_cast<uint8_t>(seq >> 8);
    s[9] = static_cast<uint8_t>(seq);
    std::vector<Bytes> reports;
    if (mPenFormat == 3) {
        if (!mEncryptedCapture) {
            reports.push_back(Bytes{0x34});
            reports.back().insert(reports.back().end(), s, s + 10);
        } else {
            uint8_t plain[16] = {};
            std::memcpy(plain, s, 10);
            reports.push_back(encryptedReport(plain, nullptr, 0, 0x33));
        }
        return reports;
    }
    if (!mEncryptedCapture) {
        const size_t length = mProfile.plainReport == 0x30 ? 8 : 6;
        reports.push_back(Bytes{mProfile.plainReport});
        reports.back().insert(reports.back().end(), s, s + length);
        return reports;
    }
    // In the encrypted pair format samples 1, 3, 5 are kept back and samples 2, 4, 6 each yield a
    // report.
    if (!mHalfPending) {
        std::memcpy(mPendingSample, s, 8);
        mHalfPending = true;
        return reports;
    }
    reports.push_back(pairReport(s));
    return reports;
}

Bytes PadCore::pairReport(const uint8_t second[8])
{
    mHalfPending = false;
    const uint32_t session = mFaults.wrongSession ? ~mSession : mSession;
    uint8_t plain[16];
    // The session number, lowest byte first, and two samples make 4 + 6 + 6 = 16 bytes, a full
    // block. The time fields have no room in it and follow in clear, in reports with id 0x31 only.
    // The caller must have checked that a first sample waits.
    for (int i = 0; i < 4; ++i) {
        plain[i] = static_cast<uint8_t>(session >> (8 * i));
    }
    std::memcpy(plain + 4, mPendingSample, 6);
    std::memcpy(plain + 10, second, 6);
    const uint8_t times[4] = {mPendingSample[6], mPendingSample[7], second[6], second[7]};
    const bool timed = mProfile.encryptedReport == 0x31;
    return encryptedReport(plain, times, timed ? 4 : 0, mProfile.encryptedReport);
}

std::vector<Bytes> PadCore::flushPen()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mHalfPending) {
        return {};
    }
    // An empty second sample: bit 7 clear, so the host skips it.
    const uint8_t empty[8] = {};
    return {pairReport(empty)};
}

bool PadCore::takeBadCrc()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Holds for the next badCrcs calls: with 2 the answers are true, true, then false. The first
    // test keeps the count from falling below 0.
    return mFaults.badCrcs > 0 && mFaults.badCrcs-- > 0;
}

bool PadCore::takeDrop()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Counts down to a single event: with 3 the answers are false, false, true, and false ever
    // after.
    return mFaults.dropAfter > 0 && --mFaults.dropAfter == 0;
}

bool PadCore::takeStall()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFaults.stalls > 0 && mFaults.stalls-- > 0;
}

bool PadCore::takeUnplug()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFaults.unplugAfter > 0 && --mFaults.unplugAfter == 0;
}

}  // namespace harvox::padsim
