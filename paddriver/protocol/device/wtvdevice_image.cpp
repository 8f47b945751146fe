// Display images: an image checked and coded for the pad's display
// (WCompress) and sent with the image reports 0x25 to 0x27, in chunks or as
// one bulk transfer.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "paddriver/protocol/image/wcompress.h"
#include "paddriver/protocol/device/wakeup_hold.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/lprintf.h"

using namespace padvocab;

namespace {

constexpr int kSmallChunk = 256;
constexpr int kChunkHeader = 3;
constexpr int kBulkBit = 0x10;
// What the reply time-out grows by for each piece of an image in transfer.
constexpr int kTransferGrace = 2000;
// The transfer is looked at this often while the transport sends it: its
// progress, and whether the caller's time is up.
constexpr int kTransferLookMs = 250;

// The growth of the reply time-out for one image transfer, which the
// transports' waits for the pieces' answers use: taken off when the
// transfer ends, whichever way it ends.
class TransferGrace {
public:
    TransferGrace(std::atomic<int>& timeout, const std::atomic<int>& floor) : mTimeout(timeout), mFloor(floor) {}
    ~TransferGrace() { end(); }
    TransferGrace(const TransferGrace&) = delete;
    TransferGrace& operator=(const TransferGrace&) = delete;

    void add(int milliseconds)
    {
        mTimeout.fetch_add(milliseconds);
        mAdded += milliseconds;
    }
    void end()
    {
        // A late answer may have raised the time-out meanwhile; it never
        // goes below the configured one.
        const int now = mTimeout.fetch_sub(mAdded) - mAdded;
        mAdded = 0;
        if (now < mFloor.load()) {
            mTimeout.store(mFloor.load());
        }
    }

private:
    std::atomic<int>& mTimeout;
    const std::atomic<int>& mFloor;
    int mAdded = 0;
};

}  // namespace

int WTVDevice::putImage(const uint8_t* data, int length)
{
    static const char f[] = "WTVDevice::putImage";
    if (data == nullptr || length <= 0) {
        devClearLcd();
        return 0;
    }
    WCompress image(mLcdWidth.load(), mLcdHeight.load());
    const int prepared = image.setImageData(data, length);
    if (prepared < 0) {
        lprintf2("%s(Image 0x%p, %d): setImageData returns %d, call clearLcd()\n", f, static_cast<const void*>(data),
                 length, prepared);
        devClearLcd();
        sendStatusUpdate(1024, -20);
        return -1;
    }
    int kind = WCompress::kSmaller;
    if (hasDisplaySettings() &&
        (mTransport->supportsBulk() || (!mColorLcd.load() && !mTransport->getCompressedTransfer()))) {
        kind = WCompress::kRaw;
    }
    std::string coded;
    int code = 0;
    const int result = image.getCompressedData(kind, coded, code);
    if (result < 0) {
        lprintf2("%s(Image 0x%p, %d): getCompressedImage returns %d\n", f, static_cast<const void*>(data), length,
                 result);
        sendStatusUpdate(1024, -20);
        return -1;
    }
    if (hasDisplaySettings() && mColorLcd.load() && code == WCompress::kColourZlib) {
        code = WCompress::kColourZlibColourLcd;
    }
    lprintf4("%s(): Image 0x%p, %d --> 0x%p, %d, %d\n", f, static_cast<const void*>(data), length,
             static_cast<const void*>(coded.data()), int(coded.size()), code);
    devSetImage(reinterpret_cast<const uint8_t*>(coded.data()), int(coded.size()), code);
    return 0;
}

void WTVDevice::devSetImage(const uint8_t* data, int length, int code)
{
    static const char f[] = "WTVDevice::devSetImage";
    mScreenClear.store(false);
    const int chunk = mTransport->getChunkSize();
    // As long as a whole message: a 256-byte message for small chunks.
    std::vector<uint8_t> message(size_t(std::max(chunk, kSmallChunk)));
    const uint32_t start = mPending.now();
    int mode = code;
    if (code != WCompress::kMonoRunLength &&
        (mTransport->getTransportType() != WProtocol::TransportUsb || !mTransport->supportsBulk())) {
        mode &= ~kBulkBit;
    }
    awaitImageReady();
    // An image that could not be waited for is not sent: the caller's time
    // is up.
    if (cutShort(f, start)) {
        return;
    }
    WakeupHold hold(mTransport);
    const uint8_t begin[] = {kImageStart, static_cast<uint8_t>(mode)};
    mTransport->sendMessage(begin, sizeof begin, WTVTransmitMessage::IsCrc);
    // The reply time-out grows while the pieces are on their way and is
    // back to what it was before the pad's readiness is waited for.
    const uint32_t silence = readyLimit();
    TransferGrace grace(mReplyTimeout, mConfiguredTimeout);
    const bool grows = mReplyTimeout.load() > 0;
    if (hasDisplaySettings() && mode == WCompress::kMonoRunLength && grows) {
        grace.add(kTransferGrace);
    }
    if ((mode & kBulkBit) != 0 && mode != WCompress::kMonoRunLength) {
        addPendingMessage(kImageData);
        mTransport->sendBulk(kImageData, data, length);
    } else {
        const int piece = std::max(1, chunk - kChunkHeader);
        lprintf4("%s(): Sending img data %d bytes, %d chunks (%d bytes)\n", f, length, (length + chunk - 1) / chunk,
                 chunk);
        for (int offset = 0; offset < length; offset += piece) {
            // A transport that sends on the caller's thread (USB) waits in
            // each piece: the caller's time may be up before the last.
            if (cutShort(f, start)) {
                dropTransfer();
                return;
            }
            const int size = std::min(piece, length - offset);
            std::fill(message.begin(), message.end(), 0);
            message[0] = kImageData;
            message[1] = static_cast<uint8_t>(size);
            message[2] = static_cast<uint8_t>(size >> 8);
            std::copy(data + offset, data + offset + size, message.begin() + kChunkHeader);
            const int messageLength = chunk > kSmallChunk ? size + kChunkHeader : kSmallChunk;
            mTransport->sendMessage(message.data(), messageLength, WTVTransmitMessage::IsCrc);
            if (grows) {
                grace.add(kTransferGrace);
            }
        }
    }
    const uint8_t end[] = {kImageEnd, 0x00};
    mTransport->sendMessage(end, sizeof end, 0);
    hold.release();
    const bool sent = awaitTransfer(start, silence);
    grace.end();
    if (!sent) {
        dropTransfer();
        return;
    }
    awaitTransferredImage(start, length);
    if (mStatus.load() != 0) {
        lprintf2("%s(): Transferred Image: current state %s != %s\n", f, padStateName(mStatus.load()), "ready");
    }
    lprintf4("%s(): Transferred Image 0x%p, %d in %lu [mseconds]\n", f, static_cast<const void*>(data), length,
             static_cast<unsigned long>(mPending.now() - start));
    mAwaitReady.store(true);
}

void WTVDevice::dropTransfer()
{
    // The pieces still queued would hold what the caller sends next.
    mTransport->flushQueue();
    mAwaitReady.store(true);
}

bool WTVDevice::awaitTransfer(uint32_t start, uint32_t silence)
{
    static const char f[] = "WTVDevice::awaitTransfer";
    int left = mTransport->queueSize();
    uint32_t moved = mPending.now();
    while (left > 0) {
        if (cutShort(f, start)) {
            return false;
        }
        const uint32_t look = std::min<uint32_t>(kTransferLookMs, mPending.untilBound());
        mTransport->waitUntilQueueEmpty(static_cast<int>(look));
        const int now = mTransport->queueSize();
        if (now < left) {
            left = now;
            moved = mPending.now();
        } else if (mPending.now() - moved >= silence) {
            lprintf2("%s(): the pad took no piece of the image for %lu [msec], %d messages left\n", f,
                     static_cast<unsigned long>(mPending.now() - moved), now);
            loseLink();
            sendStatusUpdate(1, kPadGone);
            return false;
        }
    }
    return true;
}

// The pad shows the image once it is ready again: models with the display
// settings are asked until then, for as long as a picture of that size may
// take, others once.
void WTVDevice::awaitTransferredImage(uint32_t start, int length)
{
    if (!hasDisplaySettings()) {
        getAndWait(kPadStatus);
        return;
    }
    mAwaitReady.store(true);
    awaitImageReady(imageReadyLimit(length));
    lprintf3("%s(): waited %lu [msec] after sendImage\n", "WTVDevice::devSetImage",
             static_cast<unsigned long>(mPending.now() - start));
}
