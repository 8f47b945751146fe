// Construction: identification of the pad, its second phase of requests and
// the configured settings.
#include <algorithm>

#include "paddriver/protocol/wtvdevice.h"
#include "paddriver/transport/wprotocol.h"
#include "platform/ticks.h"
#include "utility/lprintf.h"

using harvox::platform::tickCount;

// Callers read value only after a true result, so one variable can serve several keys in turn.
bool WTVDevice::configured(const char* key, uint32_t& value)
{
    return mConfiguration.getValue(key, value) == 0;
}

// The reply timeout is taken over only for a pad opened by port number. An absent EncryptData key
// turns encryption off, and the key creation time is looked up only when it is on.
void WTVDevice::readSettings(bool byPortNumber)
{
    uint32_t value = 0;
    if (byPortNumber && configured("TavrineTimeout", value)) {
        mReplyTimeout.store(static_cast<int>(value));
    }
    mEncrypt.store(configured("EncryptData", value) && value != 0);
    if (mEncrypt.load() && configured("CreateKeyTime", value)) {
        mCreateKeyTime = static_cast<int>(value);
    }
}

// Requests the capabilities, runs the second phase and then judges by the name whether a pad
// answered. Without a name the result is -1; with one it is the result of secondPhase, which can
// still be -1.
int WTVDevice::initDevice(bool byPortNumber, const std::string& portName, int port, bool brightnessFree,
                          bool backgroundFree, bool thresholdFree)
{
    const uint32_t start = tickCount();
    int result = -1;
    if (byPortNumber) {
        lprintf5("%s(): starting inner init\n", "WTVDevice::initDevice");
        // On this path the hold spans the whole second phase, which takes and releases another
        // hold inside it, so the two calls must stay paired. The other path releases before the
        // second phase.
        mTransport->holdWakeup();
        get(0x08);
        get(0x09);
        lprintf5("%s(): after caps\n", "WTVDevice::initDevice");
        result = secondPhase(brightnessFree, backgroundFree, thresholdFree);
        mTransport->releaseWakeup();
        lprintf5("%s(): wait caps\n", "WTVDevice::initDevice");
        waitMessage(0x09);
    } else {
        mTransport->holdWakeup();
        get(0x08);
        get(0x09);
        mTransport->releaseWakeup();
        result = secondPhase(brightnessFree, backgroundFree, thresholdFree);
        waitMessage(0x09);
    }
    const std::string name = getName();
    const long passed = static_cast<long>(tickCount() - start);
    if (!name.empty()) {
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

// Continues once the pad has a name. Only intent 0 also queries and sets up the display and pen
// data; other intents go straight to the identification requests at the end.
int WTVDevice::secondPhase(bool brightnessFree, bool backgroundFree, bool thresholdFree)
{
    lprintf5("%s(): wait caps(2)\n", "WTVDevice::initDevice");
    waitMessage(0x09);
    // Leaving here is balanced, because this method has not yet taken its hold.
    if (getName().empty()) {
        return -1;
    }
    mTransport->holdWakeup();
    if (mIntent == 0) {
        get(0x03);
        if (thresholdFree) {
            get(0x22);
        }
        if (hasDisplaySettings()) {
            if (brightnessFree) {
                get(0x2B);
            }
            if (backgroundFree) {
                devSetBackground(0xFFFFFF);
            }
            // A display starts with a black pen of width 1 and a clip rectangle covering the whole
            // LCD.
            devSetPenColor(0x000000, 1);
            devSetClipRect(0, 0, mLcdWidth.load(), mLcdHeight.load());
        }
        get(0x21);
        const bool serial = mTransport->getTransportType() == WProtocol::TransportSerial;
        // Format 3 is used on a serial transport, or with a crypt object that this device does not
        // own. The format is stored before the request is sent, so the stored value is in place
        // when the pad begins to answer.
        if (serial || (m_pCrypt != nullptr && !mOwnsCrypt)) {
            lprintf5("%s(): requesting pen data format 3\n", "WTVDevice::initDevice");
            mPenDataFormat.store(3);
            const uint8_t format[] = {0x32, 0x03};
            mTransport->sendMessage(format, 2, 0);
            lprintf4("%s(): set vector format %u\n", "WTVDevice::initDevice", 3u);
        } else {
            lprintf5("%s(): requesting pen data format 0\n", "WTVDevice::initDevice");
            devSetVectorFormat(0);
        }
    }
    get(0x0A);
    if (hasUid2()) {
        get(0x0B);
    }
    mTransport->releaseWakeup();
    // A name alone is not enough: the pad must also have reported a positive horizontal range.
    return !getName().empty() && mMaxX.load() > 0 ? 0 : -1;
}

// Applies the configured values over the defaults of the second phase. A missing key leaves its
// setting alone; only the render mode is set in every case.
void WTVDevice::applySettings()
{
    uint32_t value = 0;
    if (configured("LcdBrightness", value) && hasDisplaySettings()) {
        // Sent even when it equals the level the object starts with: the pad
        // may hold another one.
        const int level = (static_cast<int>(value & 0xFF) + 42) / 85;
        mBrightness.store(level);
        const uint8_t report[] = {0x2B, static_cast<uint8_t>(level), 0x00};
        set(report, sizeof report);
        lprintf4("%s(): set Brightness %d\n", "WTVDevice::devSetBrightness", level);
    }
    if (configured("ForegroundColor", value)) {
        // Passes the current width along, so that setting the colour does not change it; the
        // configured thickness follows below.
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
        // The setting is in thousandths of the maximum pressure and is kept below that maximum.
        // With maxP 1023, a value of 100 gives 102 and 1000 gives 1022. While maxP is still 0 the
        // result is -1 and nothing is sent.
        const int threshold = std::min(static_cast<int>(maxP * static_cast<double>(value) / 1000.0), maxP - 1);
        if (threshold > 0) {
            devSetInkThreshold(threshold, threshold);
        }
    }
    devSetRenderMode(1);
}
