// Requests to the pad: the SET and GET primitives, the display and mode
// commands and the operations that read the pad's answers.
#include <cstring>

#include "paddriver/protocol/device/pad_colour.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/lprintf.h"

using namespace padvocab;

// The first byte is the report's id, under which the message is noted as pending; data must hold
// at least that byte. It is noted before sending, so that a quick answer finds its entry.
void WTVDevice::set(const uint8_t* data, int length)
{
    addPendingMessage(data[0]);
    mTransport->sendMessage(data, length, WTVTransmitMessage::IsWaitAck);
}

// Only sends the request. The answer arrives later, and a caller that needs the value must call
// waitMessage() with the same id before reading the field.
void WTVDevice::get(uint8_t id)
{
    const uint8_t request[] = {kGetRequest, id};
    addPendingMessage(id);
    mTransport->sendMessage(request, 2, WTVTransmitMessage::IsGetFeature);
}

void WTVDevice::getAndWait(uint8_t id)
{
    // Past the wait bound an answer could not be waited for: the pad is not
    // asked, and the field keeps its value.
    if (mPending.cutShort()) {
        return;
    }
    get(id);
    waitMessage(id);
}

// Whether time is up is decided by mPending alone; start serves just to log the elapsed time.
bool WTVDevice::cutShort(const char* operation, uint32_t start)
{
    if (!mPending.cutShort()) {
        return false;
    }
    lprintf2("%s(): cut short after %lu [msec], the caller's time is up\n", operation,
             static_cast<unsigned long>(mPending.now() - start));
    return true;
}

void WTVDevice::getForDisplay(uint8_t id)
{
    if (hasDisplaySettings()) {
        get(id);
    }
}

bool WTVDevice::hasDisplaySettings() const
{
    const int model = mModel.load();
    return model == Stu520 || model == Stu530 || model == Stu540;
}

// Not the same set as hasDisplaySettings(): the Stu430 has a second UID but no display settings,
// and the Stu520 the reverse.
bool WTVDevice::hasUid2() const
{
    const int model = mModel.load();
    return model == Stu430 || model == Stu530 || model == Stu540;
}

void WTVDevice::requestUid2()
{
    if (hasUid2()) {
        get(kPadUid2);
    }
}

void WTVDevice::devSetInkMode(bool on)
{
    const uint8_t report[] = {kInkMode, static_cast<uint8_t>(on ? 1 : 0)};
    set(report, sizeof report);
    mInkMode.store(on ? 1 : 0);
    lprintf4("%s(): set Ink mode to %s\n", "WTVDevice::devSetInkMode", on ? "True" : "False");
    if (on) {
        // With ink on, the pen can draw at any moment, so the display no longer counts as clear.
        // Turning ink off doesn't change the flag, since what was drawn stays.
        mScreenClear.store(false);
    }
}

void WTVDevice::devSetBackground(int colour)
{
    if (!hasDisplaySettings()) {
        return;
    }
    mBackgroundColor.store(colour);
    // A display cleared before has to be cleared again after a new background is set; the reset
    // flag lets devClearLcd() do so.
    mScreenClear.store(false);
    const uint16_t value = toRgb565(colour);
    // Low byte first: a value of 0xF800 goes out as 0x00, 0xF8.
    const uint8_t report[] = {kBackgroundColor, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    set(report, sizeof report);
    lprintf4("%s(): set Background 0x%x\n", "WTVDevice::devSetBackground", colour);
}

void WTVDevice::devSetPenColor(int colour, int width)
{
    if (!hasDisplaySettings()) {
        return;
    }
    mPenColor.store(colour);
    mPenWidth.store(width);
    const uint16_t value = toRgb565(colour);
    // Only the two low bits of the width are sent, so it should lie in 0 to 3; a 4 would go out as
    // 0.
    const uint8_t report[] = {kPenColor, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(width & 3)};
    set(report, sizeof report);
    lprintf4("%s(): set PenColor 0x%x, %d\n", "WTVDevice::devSetPenColor", colour, width);
}

void WTVDevice::devSetClipRect(int left, int top, int right, int bottom)
{
    if (!hasDisplaySettings()) {
        return;
    }
    const int values[] = {left, top, right, bottom};
    uint8_t report[9] = {kClipRect};
    // Each edge takes two bytes, low byte first, after the id: a left edge of 800 (0x320) puts
    // 0x20 in report[1] and 0x03 in report[2], and the bottom edge ends in report[8].
    for (int i = 0; i < 4; ++i) {
        report[1 + 2 * i] = static_cast<uint8_t>(values[i]);
        report[2 + 2 * i] = static_cast<uint8_t>(values[i] >> 8);
    }
    set(report, sizeof report);
    lprintf4("%s(): set ClipRect left %ld, top %ld, right %ld, bottom %ld\n", "WTVDevice::devSetClipRect",
             static_cast<long>(left), static_cast<long>(top), static_cast<long>(right), static_cast<long>(bottom));
}

void WTVDevice::devSetBrightness(int level)
{
    // A level equal to the last one stored is not sent again.
    if (!hasDisplaySettings() || level == mBrightness.load()) {
        return;
    }
    mBrightness.store(level);
    const uint8_t report[] = {kBrightness, static_cast<uint8_t>(level), static_cast<uint8_t>(level >> 8)};
    set(report, sizeof report);
    lprintf4("%s(): set Brightness %d\n", "WTVDevice::devSetBrightness", level);
}

void WTVDevice::devSetRenderMode(int mode)
{
    const uint8_t report[] = {kRenderMode, static_cast<uint8_t>(mode)};
    set(report, sizeof report);
    lprintf4("%s(): set render mode to %d\n", "WTVDevice::devSetRenderMode", mode);
}

void WTVDevice::devSetVectorFormat(int format)
{
    mPenDataFormat.store(format);
    const uint8_t report[] = {kPenDataFormat, static_cast<uint8_t>(format)};
    // Sent directly and not through set(), so no pending message is noted for this report.
    mTransport->sendMessage(report, 2, 0);
    lprintf4("%s(): set vector format %u\n", "WTVDevice::devSetVectorFormat", static_cast<unsigned>(format));
}

void WTVDevice::devSetInkThreshold(int on, int off)
{
    // Holds the report back while the pad is busy with a picture or a clear. The result is
    // ignored: after a timeout the thresholds are sent all the same.
    awaitImageReady();
    const uint8_t report[] = {kInkThreshold, static_cast<uint8_t>(on), static_cast<uint8_t>(on >> 8),
                              static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8)};
    set(report, sizeof report);
}

void WTVDevice::devSetUid(uint32_t id)
{
    const uint8_t report[] = {kPadUid, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
    set(report, sizeof report);
    get(kPadUid);
}

// A start carries the session id, low byte first: 0x12345678 goes out as 78 56 34 12. Neither
// direction waits for the pad to change its state.
void WTVDevice::devSetCapture(bool start)
{
    mScreenClear.store(false);
    if (start) {
        const uint32_t session = sessionId();
        const uint8_t report[] = {kCaptureStart, static_cast<uint8_t>(session), static_cast<uint8_t>(session >> 8),
                                  static_cast<uint8_t>(session >> 16), static_cast<uint8_t>(session >> 24)};
        set(report, sizeof report);
    } else {
        const uint8_t report[] = {kCaptureEnd, 0x00};
        set(report, sizeof report);
    }
}

void WTVDevice::setPenThickness(int value)
{
    // Maps 0 to 255 onto widths 1 to 3, rounding up: 85 gives 169 / 85 = 1, 86 gives 170 / 85 = 2,
    // and 171 gives 255 / 85 = 3. Only 0 comes out as 0 and is raised to 1.
    int width = ((value & 0xFF) + 84) / 85;
    if (width == 0) {
        width = 1;
    }
    devSetPenColor(mPenColor.load(), width);
}

void WTVDevice::setBrightness(int value)
{
    // Maps 0 to 255 onto levels 0 to 3, rounding to the nearest: 42 gives 84 / 85 = 0, 43 gives 1,
    // 128 gives 2 and 213 gives 3.
    devSetBrightness(((value & 0xFF) + 42) / 85);
}

void WTVDevice::setClipRect(int left, int top, int right, int bottom)
{
    const int width = mLcdWidth.load();
    const int height = mLcdHeight.load();
    // The edges come in thousandths of the display and are rounded by the added 500. On a width of
    // 800, 333 gives (266400 + 500) / 1000 = 266, and 1000 gives 800.
    devSetClipRect((left * width + 500) / 1000, (top * height + 500) / 1000, (right * width + 500) / 1000,
                   (bottom * height + 500) / 1000);
}

void WTVDevice::setDeviceId(uint32_t id)
{
    const int state = statusNow();
    if (state != 0) {
        lprintf2("%s(): wrong state: %u\n", "WTVDevice::setDeviceId", static_cast<unsigned>(state));
        return;
    }
    waitMessage(kPadUid);
    lprintf4("%s(0x%x) - actual device ID: 0x%x\n", "WTVDevice::setDeviceId", id, mUid.load());
    waitMessage(kPadUid);
    // The id is written only if it differs from the one the pad reported.
    if (mUid.load() == id) {
        return;
    }
    const uint8_t report[] = {kPadUid, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
    set(report, sizeof report);
    get(kPadUid);
}

// The UIDs asked for while the pad was set up are awaited as the pad's
// identification; later readings wait as every request does.
bool WTVDevice::awaitFirstUid(uint8_t id)
{
    // False tells the caller that there is no first answer left to wait for, so it has to wait or
    // ask in its usual way.
    if (!mUidAsked || answered(id)) {
        return false;
    }
    awaitAnswer(id, mUidSince, true);
    return true;
}

uint32_t WTVDevice::getUid()
{
    if (!awaitFirstUid(kPadUid)) {
        waitMessage(kPadUid);
    }
    return mUid.load();
}

void WTVDevice::getUid2(std::string& uid2)
{
    // For a model without a second UID the caller's string is left as it was.
    if (!hasUid2()) {
        return;
    }
    if (!awaitFirstUid(kPadUid2)) {
        // Unlike getUid(), which only waits, this sends a new request when the first answer is
        // already in.
        getAndWait(kPadUid2);
    }
    // The text is a buffer of several bytes, not one atomic value like mUid; the lock keeps the
    // copy from mixing an old and a new text.
    std::lock_guard<std::mutex> lock(mTextLock);
    // Reads ten characters at most, so a text that fills them needs no terminating zero.
    uid2.assign(mUid2, strnlen(mUid2, 10));
}

void WTVDevice::getDeviceName(std::string& name)
{
    waitMessage(kPadInfo);
    name = "TAVRINE " + getName();
}

int WTVDevice::getModel()
{
    waitMessage(kPadInfo);
    return mModel.load();
}

void WTVDevice::getFirmwareVersion(int& version)
{
    waitMessage(kPadInfo);
    version = mFirmware.load();
}

void WTVDevice::getTabletSize(int& maxX, int& maxY)
{
    waitMessage(kPadCaps);
    maxX = mMaxX.load();
    maxY = mMaxY.load();
}

void WTVDevice::getLcdSize(int& width, int& height)
{
    waitMessage(kPadCaps);
    width = mLcdWidth.load();
    height = mLcdHeight.load();
}

void WTVDevice::getTabletSizeMm(int& width, int& height)
{
    waitMessage(kPadCaps);
    const int resolution = mResolution.load();
    // Converts from points per inch to millimetres, rounded to the nearest: 9670 points at 2540
    // per inch are 96.7 mm and give 97.
    width = static_cast<int>(mMaxX.load() * 25.4 / resolution + 0.5);
    height = static_cast<int>(mMaxY.load() * 25.4 / resolution + 0.5);
}

// Past the wait bound this returns the last known state without asking, so a caller to whom that
// matters must check the bound as well.
int WTVDevice::getStatus()
{
    getAndWait(kPadStatus);
    return mStatus.load();
}

int WTVDevice::getLastResult()
{
    // The last result is read after a new status request, not one of its own.
    getAndWait(kPadStatus);
    return mLastResult.load();
}

// A successful wait has just seen state 0, so no second request is needed. After -1, be it for no
// wait due or for a timeout, the pad is asked once more.
int WTVDevice::statusNow()
{
    const int state = awaitImageReady();
    return state == -1 ? getStatus() : state;
}
