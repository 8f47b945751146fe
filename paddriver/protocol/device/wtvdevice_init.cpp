// Construction: identification of the pad, its second phase of requests and
// the configured settings.
#include <algorithm>

#include "paddriver/protocol/device/wakeup_hold.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/transport/wprotocol.h"
#include "platform/threads/ticks.h"
#include "utility/lprintf.h"

using namespace padvocab;

using harvox::platform::tickCount;

namespace {

// The bit of an identification report in the answered bits; 0 for others.
uint32_t identificationBit(uint8_t id)
{
    switch (id) {
    case kPadInfo: return 1u;
    case kPadCaps: return 2u;
    case kPadUid: return 4u;
    case kPadUid2: return 8u;
    default: return 0u;
    }
}

}  // namespace

bool WTVDevice::answered(uint8_t id) const
{
    return (mAnswered.load() & identificationBit(id)) != 0;
}

void WTVDevice::noteAnswer(uint8_t id)
{
    mAnswered.fetch_or(identificationBit(id));
    mPending.announce();  // an identification wait looks again
}

bool WTVDevice::awaitAnswer(uint8_t id, uint32_t since, bool whileAnswering)
{
    const uint32_t bound = identificationBound();
    // Asked again once the pad said nothing for one reply time-out (any
    // answer starts that time again), then for twice as long each time: a
    // pad that is only slow is not buried in requests.
    const int timeout = mReplyTimeout.load();
    uint32_t interval = timeout > 0 ? static_cast<uint32_t>(timeout) : bound;
    uint32_t asked = since;
    while (!answered(id)) {
        const uint32_t now = mPending.now();
        // The pad's answers come on the transport's thread: its silence is
        // measured where its last answer is stamped, not from `now`.
        const uint32_t passed = whileAnswering ? mPending.quietFor(since) : now - since;
        if (passed >= bound || cutShort("WTVDevice::awaitAnswer", since)) {
            mPending.forget(static_cast<int8_t>(id), true);
            lprintf2("%s(0x%x): no answer within %u [ms]\n", "WTVDevice::awaitAnswer", id, passed);
            return false;
        }
        // Requests still in the transport's queue have not reached the pad
        // yet, so its silence says nothing: asking again would only queue
        // more for a slow pad to answer in turn.
        if (mPending.quietFor(asked) >= interval && mTransport->queueSize() == 0) {
            mPending.expire(static_cast<int8_t>(id), false);
            lprintf3("%s(0x%x): no answer after %u [ms], asking again\n", "WTVDevice::awaitAnswer", id, now - since);
            get(id);
            asked = now;
            interval *= 2;
        }
        mTransport->queueWakeup();
        mPending.waitUntil([this, id] { return answered(id); }, std::min(interval, bound - passed));
    }
    // Its answer stands for every time it was asked: the others' are late.
    mPending.forget(static_cast<int8_t>(id), false);
    return true;
}

bool WTVDevice::configured(const char* key, uint32_t& value)
{
    return mConfiguration.getValue(key, value) == 0;
}

void WTVDevice::readSettings(bool byPortNumber)
{
    uint32_t value = 0;
    if (byPortNumber && configured("TavrineTimeout", value)) {
        setReplyTimeout(static_cast<int>(value));
    }
    mEncrypt.store(configured("EncryptData", value) && value != 0);
    if (mEncrypt.load() && configured("CreateKeyTime", value)) {
        mCreateKeyTime = static_cast<int>(value);
    }
}

int WTVDevice::initDevice(bool byPortNumber, const std::string& portName, int port, bool brightnessFree,
                          bool backgroundFree, bool thresholdFree)
{
    const uint32_t start = tickCount();
    mIdentifySince = mPending.now();
    int result = -1;
    if (byPortNumber) {
        lprintf5("%s(): starting inner init\n", "WTVDevice::initDevice");
        WakeupHold hold(mTransport);
        get(kPadInfo);
        get(kPadCaps);
        lprintf5("%s(): after caps\n", "WTVDevice::initDevice");
        result = secondPhase(brightnessFree, backgroundFree, thresholdFree);
        hold.release();
        lprintf5("%s(): wait caps\n", "WTVDevice::initDevice");
        waitMessage(kPadCaps);
    } else {
        WakeupHold hold(mTransport);
        get(kPadInfo);
        get(kPadCaps);
        hold.release();
        result = secondPhase(brightnessFree, backgroundFree, thresholdFree);
        waitMessage(kPadCaps);
    }
    const std::string name = getName();
    const long passed = static_cast<long>(tickCount() - start);
    if (mIdentified.load() && !name.empty()) {
        if (byPortNumber) {
            lprintf4("%s(%d): Tablet found, Name %s, time passed %ld\n", "WTVDevice::initDevice", port, name.c_str(),
                     passed);
        } else {
            lprintf4("%s(%s): Tablet found, Name %s, time passed %ld\n", "WTVDevice::initDevice", portName.c_str(),
                     name.c_str(), passed);
        }
        return result;
    }
    if (byPortNumber) {
        lprintf2("%s(%d): Tablet does not respond, Name %s, max time %d, time passed %ld\n", "WTVDevice::initDevice",
                 port, name.c_str(), mReplyTimeout.load(), passed);
    } else {
        lprintf2("%s(%s): Tablet does not respond, Name %s, MaxX %d, max time %d, time passed %ld\n",
                 "WTVDevice::initDevice", portName.c_str(), name.c_str(), mMaxX.load(), mReplyTimeout.load(), passed);
    }
    return -1;
}

// Name and capabilities: every setting and the pad's validity rest on them,
// so nothing is sent to a pad that has not answered both.
bool WTVDevice::identify()
{
    // Over USB the answers come inside the request: one that took longer
    // than the bound is just as late.
    const bool identified = awaitAnswer(kPadInfo, mIdentifySince) && awaitAnswer(kPadCaps, mIdentifySince) &&
                            mPending.now() - mIdentifySince <= identificationBound();
    mIdentified.store(identified);
    return identified;
}

int WTVDevice::secondPhase(bool brightnessFree, bool backgroundFree, bool thresholdFree)
{
    lprintf5("%s(): wait caps(2)\n", "WTVDevice::initDevice");
    if (!identify() || getName().empty()) {
        return -1;
    }
    WakeupHold hold(mTransport);
    if (mIntent == 0) {
        get(kPadStatus);
        if (thresholdFree) {
            get(kInkThreshold);
        }
        if (hasDisplaySettings()) {
            if (brightnessFree) {
                get(kBrightness);
            }
            if (backgroundFree) {
                devSetBackground(0xFFFFFF);
            }
            devSetPenColor(0x000000, 1);
            devSetClipRect(0, 0, mLcdWidth.load(), mLcdHeight.load());
        }
        get(kInkMode);
        const bool serial = mTransport->getTransportType() == WProtocol::TransportSerial;
        if (serial || (m_pCrypt != nullptr && !mOwnsCrypt)) {
            lprintf5("%s(): requesting pen data format 3\n", "WTVDevice::initDevice");
            mPenDataFormat.store(3);
            const uint8_t format[] = {kPenDataFormat, 0x03};
            mTransport->sendMessage(format, 2, 0);
            lprintf4("%s(): set vector format %u\n", "WTVDevice::initDevice", 3u);
        } else {
            lprintf5("%s(): requesting pen data format 0\n", "WTVDevice::initDevice");
            devSetVectorFormat(0);
        }
    }
    mUidAsked = true;
    mUidSince = mPending.now();
    get(kPadUid);
    if (hasUid2()) {
        get(kPadUid2);
    }
    hold.release();
    return !getName().empty() && mMaxX.load() > 0 ? 0 : -1;
}

void WTVDevice::applySettings()
{
    uint32_t value = 0;
    if (configured("LcdBrightness", value) && hasDisplaySettings()) {
        // Sent even when it equals the level the object starts with: the pad
        // may hold another one.
        const int level = (static_cast<int>(value & 0xFF) + 42) / 85;
        mBrightness.store(level);
        const uint8_t report[] = {kBrightness, static_cast<uint8_t>(level), 0x00};
        set(report, sizeof report);
        lprintf4("%s(): set Brightness %d\n", "WTVDevice::devSetBrightness", level);
    }
    if (configured("ForegroundColor", value)) {
        devSetPenColor(static_cast<int>(value), mPenWidth.load());
    }
    if (configured("BackgroundColor", value)) {
        devSetBackground(static_cast<int>(value));
    }
    if (configured("PenThickness", value)) {
        setPenThickness(static_cast<int>(value));
    }
    if (configured("InkThreshold", value)) {
        const int maxP = mMaxP.load();
        const int threshold = std::min(static_cast<int>(maxP * static_cast<double>(value) / 1000.0), maxP - 1);
        if (threshold > 0) {
            devSetInkThreshold(threshold, threshold);
        }
    }
    devSetRenderMode(1);
}
