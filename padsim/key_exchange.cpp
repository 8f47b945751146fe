/*
 * Plays the pad's part in handing a session key to the host. Sub-command 1 resets the host key, 2
 * fills it in chunks, 5 makes and wraps a session key, and 4 selects the chunk that chunkReport()
 * returns. The wrapping is done at once; the busy time is only a comparison of the caller's clock
 * with mStarted, so the reports change by themselves as time passes.
 */
#include "padsim/key_exchange.h"

#include <algorithm>
#include <cstring>

#include "padsim/pad_crypto.h"

namespace harvox::padsim {
namespace {

constexpr uint8_t kBusy = 0xFA;
// Four header bytes and one full chunk.
constexpr size_t kReportLength = 68;
constexpr size_t kChunk = 64;

}  // namespace

uint8_t KeyExchange::command(const Bytes& m, uint32_t now)
{
    if (m.size() < 4) {
        return mLastResult = 0xFF;
    }
    const int parameter = m[1] == 2 ? m[2] : -1;
    uint8_t result = 0;
    switch (m[1]) {
    case 1:
        mTypes[0] = m[2];
        mTypes[1] = m[3];
        mExponent.clear();
        mModulus.clear();
        break;
    case 2: {
        const size_t length = m[3];
        if ((parameter != 0 && parameter != 1) || length < 1 || length > kChunk || length > m.size() - 4) {
            result = 0xFF;
            break;
        }
        Bytes& target = parameter == 0 ? mExponent : mModulus;
        // Chunks of one parameter sent in a row are joined, so 64 + 64 bytes make a 128-byte
        // modulus. Any other command in between, or a rejected one, makes the next chunk start
        // afresh.
        if (mLastParameter != parameter) {
            target.clear();
        }
        target.insert(target.end(), m.begin() + 4, m.begin() + 4 + length);
        break;
    }
    case 5:
        // The result stays 0 even if wrapping fails; the host learns of that from the status
        // report.
        generate(now);
        break;
    case 4:
        if (m[2] != 2) {
            result = 0xFF;
            break;
        }
        mChunk = m[3];
        break;
    default:
        result = 1;
    }
    mLastParameter = result == 0 ? parameter : -1;
    return mLastResult = result;
}

void KeyExchange::generate(uint32_t now)
{
    mGenerated = true;
    mStarted = now;
    // Forgets the old selection, so the host must send sub-command 4 again before it gets chunks
    // of the new key.
    mChunk = -1;
    mKeyUsable = false;
    Bytes plain(static_cast<size_t>(mOptions.plaintextLength));
    mFailed = !randomBytes(plain.data(), plain.size()) || !wrapWithRsa(mModulus, mExponent, plain, mWrapped);
    if (mFailed) {
        mWrapped.clear();
        return;
    }
    // The host keeps the last 32 bytes of what it unwraps.
    if (plain.size() >= sizeof mSessionKey) {
        // With 48 bytes the key starts at offset 16; with 16 bytes nothing is copied and the key
        // stays unusable.
        std::memcpy(mSessionKey, plain.data() + plain.size() - sizeof mSessionKey, sizeof mSessionKey);
        mKeyUsable = mOptions.errorState == 0;
    }
}

Bytes KeyExchange::chunkReport(uint32_t now) const
{
    Bytes report(kReportLength, 0);
    report[0] = 0x40;
    if (mChunk < 0 || busy(now)) {
        const Bytes status = statusReport(now);
        report[1] = 3;
        report[4] = status[1];
        report[5] = status[2];
        report[6] = mKeyUsable ? 1 : 0;
        std::copy(status.begin() + 4, status.begin() + 8, report.begin() + 7);
        return report;
    }
    const size_t start = static_cast<size_t>(mChunk) * kChunk;
    // A chunk past the end has length 0: for 128 wrapped bytes, chunk 1 is the last with data.
    const size_t length =
        mOptions.emptyChunk || start >= mWrapped.size() ? 0 : std::min(kChunk, mWrapped.size() - start);
    report[1] = 4;
    report[2] = 2;
    report[3] = static_cast<uint8_t>(length);
    std::copy(mWrapped.begin() + start, mWrapped.begin() + start + length, report.begin() + 4);
    return report;
}

Bytes KeyExchange::statusReport(uint32_t now) const
{
    Bytes report = {0x50, mTypes[0], mTypes[1], 0, 1, 1, 1, mLastResult};
    if (!mGenerated) {
        return report;
    }
    if (busy(now)) {
        std::fill(report.begin() + 4, report.begin() + 7, kBusy);
    } else if (mFailed) {
        std::fill(report.begin() + 4, report.begin() + 7, 2);
    } else {
        std::fill(report.begin() + 4, report.begin() + 7, 0);
        report[6] = static_cast<uint8_t>(mOptions.errorState);
    }
    return report;
}

bool KeyExchange::sessionReady(uint32_t now) const
{
    return mGenerated && !busy(now) && mKeyUsable;
}

}  // namespace harvox::padsim
