// Capture start and end, waiting for the pad to be ready, clearing the
// display and the error reset.
#include <algorithm>

#include "paddriver/protocol/device/wakeup_hold.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/lprintf.h"

using namespace padvocab;

namespace {

// Pause between two status requests, on top of the time each answer takes; a wait of 5000 ms
// therefore makes at most about 100 requests.
constexpr int kReadyPollMs = 50;
constexpr uint32_t kReadyLimitMs = 5000;
// A pad takes its time to show a big picture: this many coded bytes per
// millisecond more, up to kImageReadyCapMs in all.
constexpr uint32_t kPictureBytesPerMs = 64;
constexpr uint32_t kImageReadyCapMs = 30000;

}  // namespace

// Ten reply timeouts, but no less than kReadyLimitMs: a timeout of 300 ms gives 5000, one of 1000
// ms gives 10000. A negative timeout counts as 0, since its cast to unsigned would turn into a
// huge limit.
uint32_t WTVDevice::readyLimit() const
{
    return std::max(kReadyLimitMs, 10u * static_cast<uint32_t>(std::max(0, mReplyTimeout.load())));
}

// For 640000 coded bytes the picture part is 640000 / 64 = 10000 ms, which with a readyLimit() of
// 5000 makes 15000. The cap bounds the sum, not just the picture part.
uint32_t WTVDevice::imageReadyLimit(int length) const
{
    const uint32_t picture = static_cast<uint32_t>(std::max(0, length)) / kPictureBytesPerMs;
    return std::min(kImageReadyCapMs, readyLimit() + picture);
}

// Polls the pad's status until it is 0, and returns 0 only then. The result -1 has several
// meanings: no wait was due, the caller's time is up, or the pad stayed busy past the limit.
// Callers that need the real state must ask for it after a -1, as statusNow() does.
int WTVDevice::awaitImageReady(uint32_t limit)
{
    static const char f[] = "WTVDevice::awaitImageReady";
    if (!mAwaitReady.load()) {
        return -1;
    }
    const uint32_t start = mPending.now();
    if (limit == 0) {
        limit = readyLimit();
    }
    if (cutShort(f, start)) {
        return -1;
    }
    lprintf3("%s(): waiting for device to get ready\n", f);
    // Asked once before the loop, so that the loop doesn't judge by a status read before the pad
    // was given work.
    getAndWait(kPadStatus);
    while (mStatus.load() != 0) {
        if (cutShort(f, start)) {
            return -1;
        }
        if (mPending.now() - start >= limit) {
            lprintf2("%s(): device not ready after %lu [msec], state %s\n", f,
                     static_cast<unsigned long>(mPending.now() - start), padStateName(mStatus.load()));
            // A pad that still answers, but with a busy state, only fails this wait. The link is
            // given up just when the pad has also been quiet for the whole limit.
            if (mPending.quietFor(start) >= limit) {
                lprintf2("%s(): the pad answered nothing, it is gone\n", f);
                loseLink();
                sendStatusUpdate(1, kPadGone);
            }
            return -1;
        }
        mPending.sleep(kReadyPollMs);  // a fixed pause between two status requests
        getAndWait(kPadStatus);
    }
    // Cleared on success alone: after a timeout the flag stays set, and the next call waits again.
    mAwaitReady.store(false);
    lprintf3("%s(): waited %lu [msec] for device to get ready, new state: %u\n", f,
             static_cast<unsigned long>(mPending.now() - start), static_cast<unsigned>(mStatus.load()));
    return 0;
}

// mScreenClear spares the pad a second clear. Whatever can put something on the display or change
// its background has to reset the flag, as devSetInkMode(true), devSetBackground and devSetCapture
// do, or the next clear is skipped.
void WTVDevice::devClearLcd()
{
    if (mScreenClear.load()) {
        lprintf3("%s(): screen already clear, not clearing again\n", "WTVDevice::devClearLcd");
        return;
    }
    awaitImageReady();
    const uint8_t report[] = {kClearScreen, 0x00};
    set(report, sizeof report);
    waitMessage(kClearScreen);
    // The pad is busy after a clear; with this flag set, the next awaitImageReady() polls instead
    // of returning -1 at once.
    mAwaitReady.store(true);
    mScreenClear.store(true);
}

// Shows the image, or clears the display if the image is empty. A result of 0 or more needs the
// pad to be back in state 0 afterwards; with checkState it must be in that state beforehand too.
int WTVDevice::devBackgroundImage(const std::string& image, bool checkState)
{
    const uint32_t start = mPending.now();
    if (checkState) {
        const int state = getStatus();
        // awaitImageReady() returns -1 at once if no wait is due, so a state other than 0 that no
        // picture or clear explains fails here without delay.
        if (state != 0 && awaitImageReady() != 0) {
            lprintf2("%s(): wrong state - %s\n", "WTVDevice::devBackgroundImage", padStateName(mStatus.load()));
            sendStatusUpdate(1024, -8);
            return -1;
        }
    }
    int result = 0;
    if (!image.empty()) {
        result = putImage(reinterpret_cast<const uint8_t*>(image.data()), static_cast<int>(image.size()));
    } else {
        devClearLcd();
    }
    if (cutShort("WTVDevice::devBackgroundImage", start)) {
        return -1;  // the pad's state could not be read
    }
    // After a clear this waits until the pad is done, as devClearLcd() has set mAwaitReady.
    const int state = statusNow();
    if (state != 0) {
        lprintf2("%s(): wrong state - %s, %lu msecs\n", "WTVDevice::devBackgroundImage", padStateName(state),
                 static_cast<unsigned long>(mPending.now() - start));
        return -1;
    }
    return result;
}

// Returns 0 once capture is entered and a negative value otherwise. The sequence state is reset
// and the pad switched over while the pen data guard is held; mAcquiring turns true only after
// success.
int WTVDevice::startAcquire(const std::string& image)
{
    const uint32_t start = mPending.now();
    int result = 0;
    int inkMode = 0;
    {
        const PenDataGuard::Hold hold(mPenDataGuard);
        mSessionErrorArmed.store(false);
        mHaveLastSequence.store(false);
        mLastSequence.store(0);
        mTransport->beginAcquisition();
        // Read before enterCapture(), which sets mInkMode to 0; the saved value decides below
        // whether ink is turned on again.
        inkMode = mInkMode.load();
        result = enterCapture(image, inkMode, start);
    }
    if (result == 0) {
        mAcquiring.store(true);
    } else {
        // Undoes beginAcquisition() on each failed start. It is reached after an exception too,
        // because enterCapture() turns that into -1.
        mTransport->endAcquisition();
        // The pad went before this capture's listener was there to hear
        // of it: the capture hears of it now.
        if (mPending.linkLost()) {
            sendStatusUpdate(1, kPadGone);
        }
    }
    // The pad sends pen data once it is in its capture state: samples that
    // come while the ink mode is restored (a request that waits for a slow
    // pad over USB) are taken, not dropped.
    if (result == 0 && inkMode != 0) {
        devSetInkMode(true);
    }
    return result;
}

int WTVDevice::enterCapture(const std::string& image, int inkMode, uint32_t start)
{
    // A report that fails on the way (the link is gone) fails the start.
    try {
        if (inkMode != 0) {
            const uint8_t report[] = {kInkMode, 0x00};
            set(report, sizeof report);
            mInkMode.store(0);
            lprintf4("%s(): set Ink mode to %s\n", "WTVDevice::startAcquire", "False");
        }
        if (mEncrypt.load()) {
            const int result = doAcquireEnc(image);
            // The encrypted path has failed for good here: the pad is reset and the listener is
            // told before the negative result goes back to startAcquire().
            if (result < 0) {
                lprintf3("%s(): did not enter Capture state: could not establish encrypted transfer\n",
                         "WTVDevice::startAcquire");
                doErrorReset();
                sendStatusUpdate(1024, -11);
            }
            return result;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (devBackgroundImage(image, true) >= 0) {
                break;
            }
            // Once the caller's time is up, neither a reset nor another attempt is begun.
            if (cutShort("WTVDevice::startAcquire", start)) {
                return -1;
            }
            doErrorReset();
        }
        lprintf3("%s(): entered Capture state, transmitting vector data raw\n", "WTVDevice::startAcquire");
        return 0;
    } catch (...) {
        lprintf1("%s(): caught exception\n", "WTVDevice::startAcquire");
        return -1;
    }
}

// Looks at the pad's state up to five times and resets it after each state other than 0. Keys are
// exchanged once at most, in state 0. Success is then judged by the pad itself, which must report
// state 2; otherwise the result is -3.
int WTVDevice::doAcquireEnc(const std::string& image)
{
    const uint32_t start = mPending.now();
    for (int attempt = 0; attempt < 5 && !cutShort("WTVDevice::doAcquireEnc", start); ++attempt) {
        const int state = statusNow();
        if (state == 0) {
            exchangeKeys(image);
            break;
        }
        lprintf2("%s(): wrong state - %s\n", "WTVDevice::doAcquireEnc", padStateName(state));
        doErrorReset();
    }
    // The bound is checked first because getStatus() sends nothing past it and would return the
    // value of an earlier answer.
    if (!mPending.cutShort() && getStatus() == 2) {
        lprintf3("%s(): entered Capture state, transmitting vector data encrypted, %lu msecs, session %x\n",
                 "WTVDevice::doAcquireEnc", static_cast<unsigned long>(mPending.now() - start), sessionId());
        mEncryptedCapture.store(true);
        // startAcquire() disarms this before each start, so it is set only while an encrypted
        // capture has been confirmed.
        mSessionErrorArmed.store(true);
        return 0;
    }
    lprintf2("%s(): cannot enter Capture state, current state %s, %lu msecs\n", "WTVDevice::doAcquireEnc",
             padStateName(mStatus.load()), static_cast<unsigned long>(mPending.now() - start));
    mEncryptedCapture.store(false);
    return -3;
}

// Stops taking samples first, then moves the pad out of capture, and last turns ink off and clears
// what was drawn. It returns 0 even if the pad can't be reached.
int WTVDevice::stopAcquire()
{
    const uint32_t start = mPending.now();
    {
        const PenDataGuard::Hold hold(mPenDataGuard);
        mAcquiring.store(false);
        mTransport->endAcquisition();
        leaveCapture();
    }
    // Taken after leaveCapture(), whose error reset may store the mode anew, and before the mode
    // is set to 0 below.
    const int inkMode = mInkMode.load();
    // A report that fails here (the link is gone) ends the stop all the same.
    try {
        const WakeupHold hold(mTransport);
        const uint8_t report[] = {kInkMode, 0x00};
        set(report, sizeof report);
        mInkMode.store(0);
        lprintf4("%s(): set Ink mode to %s\n", "WTVDevice::stopAcquire", "False");
        // Past the wait bound the ink stays on the display until the next image.
        if (inkMode != 0 && !cutShort("WTVDevice::stopAcquire", start)) {
            devClearLcd();
        }
    } catch (...) {
        lprintf1("%s(): caught exception\n", "WTVDevice::stopAcquire");
    }
    lprintf3("%s(): ended Capture state, Echo mode was %s, now off\n", "WTVDevice::stopAcquire",
             inkMode != 0 ? "on" : "off");
    return 0;
}

// An unencrypted capture needs only the wait for a busy pad. For an encrypted one the state
// decides: 2 is ended with kCaptureEnd, 0 needs nothing, and others lead to a reset. Exceptions
// stop here so that stopAcquire() still gets to turn the ink off.
void WTVDevice::leaveCapture()
{
    try {
        int state = awaitImageReady();
        if (mEncrypt.load()) {
            if (state == -1) {
                state = getStatus();
            }
            if (state == 2) {
                // Without this, the devClearLcd() in stopAcquire() could take the display for
                // clear and leave the ink on it.
                mScreenClear.store(false);
                const uint8_t report[] = {kCaptureEnd, 0x00};
                set(report, sizeof report);
                if (getStatus() != 0) {
                    lprintf2("%s(): cannot leave Capture state, current state %s\n", "WTVDevice::stopAcquire",
                             padStateName(mStatus.load()));
                } else {
                    lprintf3("%s(): left Capture state\n", "WTVDevice::stopAcquire");
                }
            } else if (state != 0) {
                lprintf2("%s(): cannot leave Capture state, current state %s, try Reset\n", "WTVDevice::stopAcquire",
                         padStateName(state));
                doErrorReset();
            }
        }
    } catch (...) {
        lprintf1("%s(): caught exception\n", "WTVDevice::stopAcquire");
    }
}

void WTVDevice::doErrorReset()
{
    // Has to be read before devRequestReset(), which overwrites mInkMode with -1.
    const int inkMode = mInkMode.load();
    lprintf3("%s(): Reset device\n", "WTVDevice::doErrorReset");
    devRequestReset();
    mCreateBase.store(true);
    mPending.clear();
    devSetInkMode(inkMode != 0);
}

// Sends the reset, sits out the restart and then polls for state 0. It returns nothing, so callers
// must read the state themselves. On USB, pads with display settings get a new transport, and
// pointers to the old one must not be kept across this call.
void WTVDevice::devRequestReset()
{
    mTransport->flushQueue();
    const uint8_t report[] = {kResetDevice, 0x00};
    mTransport->sendMessage(report, 2, WTVTransmitMessage::IsDelayed);
    mInkMode.store(-1);
    // This and the port name are fetched while the old transport still exists; the new one is set
    // up from them.
    const bool compressed = mTransport->getCompressedTransfer();
    std::string carrier;
    mTransport->getPortName(carrier);
    uint32_t wait = 80;
    bool remade = false;
    if (hasDisplaySettings()) {
        wait = 1100;
        if (mTransport->getTransportType() == WProtocol::TransportUsb) {
            dropTransport();
            remade = true;
        }
    }
    const uint32_t start = mPending.now();
    // A fixed pause, in steps that a bound set meanwhile cuts short: the pad
    // restarts and tells nobody when it is done.
    for (uint32_t passed = 0; passed < wait && !mPending.cutShort(); passed = mPending.now() - start) {
        // Steps of 20 ms, the last one shortened to fit: with wait 80 and passed 70 it sleeps 10.
        // The loop condition keeps wait - passed above 0.
        mPending.sleep(static_cast<int>(std::min<uint32_t>(20, wait - passed)));
    }
    if (remade) {
        mTransport = mRemakeUsb(this, carrier);
        mTransport->start();
        mTransport->setCompressedTransfer(compressed);
        if (mTransport->isConnected()) {
            restoreLink();  // a new link: a pad unplugged before may be back
        }
    }
    const uint32_t polled = mPending.now();
    getAndWait(kPadStatus);
    // These 500 ms count from the end of the pause and the remaking of the transport, so a slow
    // restart doesn't use them up.
    while (mStatus.load() != 0 && mPending.now() - polled < 500 && !cutShort("WTVDevice::devRequestReset", start)) {
        mPending.sleep(kReadyPollMs);  // a fixed pause between two status requests
        getAndWait(kPadStatus);
    }
    lprintf3("%s(): waited %ld [msec] after ResetDevice\n", "WTVDevice::devRequestReset",
             static_cast<long>(mPending.now() - start));
}
