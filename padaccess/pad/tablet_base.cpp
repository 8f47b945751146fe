/*
 * Implements the behaviour that pad classes inherit: device capabilities, the clip rectangle and
 * the delivery of events to listeners. A derived class moves m_state and calls the send methods;
 * these pass events to m_listeners first and then to m_listeners2. Block, ink, button and virtual
 * events go out only in the state eAcquire, while status events go out in every state. The clip
 * rectangle is stored in tablet units for a full-screen display, and the getters convert it back
 * to display pixels.
 */
#include "padaccess/pad/tablet_base.h"

#include <algorithm>
#include <cstring>

#include "padaccess/pad/status_codes.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

// The LCD kind at which display pixels and tablet units cover the same surface, so that clip
// values are scaled and ink is shifted.
constexpr int kFullScreen = 3;

// Calls every listener of the list under a catch-all; failure(listener)
// logs what one threw.
template <typename Listener, typename Call, typename Failure>
void fanOut(const std::vector<Listener*>& listeners, Call call, Failure failure)
{
    // The try block sits inside the loop, so one throwing listener does not keep the event from
    // those after it. The list is walked in place: it must not change until the walk ends.
    for (Listener* listener : listeners) {
        try {
            call(listener);
        } catch (...) {
            failure();
        }
    }
}

// One callable serves both lists because a KVTabletListener2 pointer converts to KVTabletListener.
// Ink cannot use this helper, since the second list gets an extra time argument.
template <typename Call>
void toAll(const std::vector<KVTabletListener*>& first, const std::vector<KVTabletListener2*>& second, Call call,
           const char* sender)
{
    const auto failure = [sender] { lprintf2("%s(): caught exception\n", sender); };
    fanOut(first, call, failure);
    fanOut(second, call, failure);
}

// Same delivery as toAll(), but the log line for an exception also carries the two event values.
template <typename Call>
void toAllWithValues(const std::vector<KVTabletListener*>& first, const std::vector<KVTabletListener2*>& second,
                     Call call, const char* sender, int a, int b)
{
    const auto failure = [sender, a, b] { lprintf2("%s(%d, %d): caught exception\n", sender, a, b); };
    fanOut(first, call, failure);
    fanOut(second, call, failure);
}

// Compares pointers, so a listener registered twice in one list hears each event once. The two
// lists are separate: an object added to both is called from both.
template <typename List, typename Item>
void addOnce(List& list, Item* item)
{
    if (std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

template <typename List, typename Item>
void removeFirst(List& list, Item* item)
{
    const auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) {
        list.erase(found);
    }
}

}  // namespace

// The lists hold plain pointers that are not deleted here. A listener stays the caller's property
// and has to live until it is removed or the pad is gone.
KVTabletBase::~KVTabletBase()
{
    m_listeners.clear();
    m_listeners2.clear();
}

// Accepts a new record only for the same device and driver; an own id of 0 means not yet known and
// matches any id. Equal records return early, without a call of serialHook().
int KVTabletBase::setDeviceCapabilities(const KVTabletCapabilities* capabilities)
{
    if (capabilities == nullptr) {
        return PARAMETER_ERR;
    }
    if (capabilities->equals(m_capabilities)) {
        return 0;
    }
    const int ownDevice = m_capabilities.getDeviceId();
    const int ownDriver = m_capabilities.getDriverId();
    if ((ownDevice == capabilities->getDeviceId() || ownDevice == 0) &&
        (ownDriver == capabilities->getDriverId() || ownDriver == 0)) {
        std::vector<uint8_t> oldSerial(1024), newSerial(1024);
        // getSerial() answers with a negative code when there is no serial; that counts as length
        // 0. Both buffers start zeroed, so comparing all 1024 bytes is well defined for shorter
        // serials.
        const int oldLength = std::max(0, m_capabilities.getSerial(oldSerial.data(), 1024));
        const int newLength = std::max(0, capabilities->getSerial(newSerial.data(), 1024));
        const bool changed = oldLength != newLength || std::memcmp(oldSerial.data(), newSerial.data(), 1024) != 0;
        // Copied before the hook runs: serialHook() takes no arguments, so the new serial has to
        // be in m_capabilities by then.
        m_capabilities.copyFrom(*capabilities);
        if (changed && serialHook() != 0) {
            // A refused serial is put back alone. The other new values stay, and the result is
            // still 0.
            m_capabilities.setSerial(oldSerial.data(), oldLength);
        }
        return 0;
    }
    lprintf2("%s(%s, %s): wrong Info, (device %d, %d), (driver (%d, %d)\n", "KVTabletBase::setDeviceCapabilities",
             m_capabilities.getDeviceName().c_str(), m_capabilities.getDriverName().c_str(), ownDevice,
             capabilities->getDeviceId(), ownDriver, capabilities->getDriverId());
    return PARAMETER_ERR;
}

int KVTabletBase::setBackgroundImage(const void* data, int length, int x, int y, int width, int height)
{
    return setBackgroundImage(eActiveImage, data, length, x, y, width, height);
}

void KVTabletBase::addListener2(KVTabletListener2* listener)
{
    addOnce(m_listeners2, listener);
}

void KVTabletBase::addListener(KVTabletListener* listener)
{
    addOnce(m_listeners, listener);
}

void KVTabletBase::removeListener2(KVTabletListener2* listener)
{
    removeFirst(m_listeners2, listener);
}

void KVTabletBase::removeListener(KVTabletListener* listener)
{
    removeFirst(m_listeners, listener);
}

// Leaves *sx and *sy untouched when it returns false, so callers preset them to 1. A tablet of
// 10000 units over a display of 1000 pixels gives a factor of 10.
bool KVTabletBase::clipScale(double* sx, double* sy) const
{
    if (m_capabilities.getLcdKind() != kFullScreen) {
        return false;
    }
    int width = 0, height = 0, lcdWidth = 0, lcdHeight = 0;
    m_capabilities.getTabletSize(&width, &height, false);
    m_capabilities.getLcdSize(&lcdWidth, &lcdHeight);
    *sx = static_cast<double>(width) / lcdWidth;
    *sy = static_cast<double>(height) / lcdHeight;
    return true;
}

void KVTabletBase::setClipRect(int left, int top, int right, int bottom)
{
    // The edges become a size before scaling, because the array holds left, top, width and height.
    // With a factor of 2.5, a left edge of 3 gives 7.5 and is rounded to 8.
    int width = right - left;
    int height = bottom - top;
    double sx = 1, sy = 1;
    if (clipScale(&sx, &sy)) {
        left = static_cast<int>(left * sx + 0.5);
        width = static_cast<int>(width * sx + 0.5);
        top = static_cast<int>(top * sy + 0.5);
        height = static_cast<int>(height * sy + 0.5);
    }
    m_clipRect[0] = left;
    m_clipRect[1] = top;
    m_clipRect[2] = width;
    m_clipRect[3] = height;
}

// Divides by the factors that setClipRect() multiplied with and cuts off the fraction. The factors
// are worked out anew on each call, so a change of LCD kind or size also changes what is returned
// here.
void KVTabletBase::getClipRect(int* left, int* top, int* width, int* height)
{
    double sx = 1, sy = 1;
    if (clipScale(&sx, &sy)) {
        *left = static_cast<int>(m_clipRect[0] / sx);
        *top = static_cast<int>(m_clipRect[1] / sy);
        *width = static_cast<int>(m_clipRect[2] / sx);
        *height = static_cast<int>(m_clipRect[3] / sy);
        return;
    }
    *left = m_clipRect[0];
    *top = m_clipRect[1];
    *width = m_clipRect[2];
    *height = m_clipRect[3];
}

int KVTabletBase::getClipWidth()
{
    int l, t, w, h;
    getClipRect(&l, &t, &w, &h);
    return w;
}

int KVTabletBase::getClipHeight()
{
    int l, t, w, h;
    getClipRect(&l, &t, &w, &h);
    return h;
}

int KVTabletBase::getClipLeft()
{
    int l, t, w, h;
    getClipRect(&l, &t, &w, &h);
    return l;
}

int KVTabletBase::getClipTop()
{
    int l, t, w, h;
    getClipRect(&l, &t, &w, &h);
    return t;
}

int KVTabletBase::getClipRight()
{
    int l, t, w, h;
    getClipRect(&l, &t, &w, &h);
    // The sum of two values already converted to pixels, not a conversion of the stored right
    // edge.
    return l + w;
}

int KVTabletBase::getClipBottom()
{
    int l, t, w, h;
    getClipRect(&l, &t, &w, &h);
    return t + h;
}

void KVTabletBase::setCaptureArea(const int* area)
{
    // Reads exactly four ints; area must point to at least that many.
    std::copy(area, area + 4, m_captureArea);
}

void KVTabletBase::sendStartBlock()
{
    if (m_state == eAcquire) {
        toAll(m_listeners, m_listeners2, [](KVTabletListener* l) { l->startBlock(); }, "KVTabletBase::sendStartBlock");
    }
}

void KVTabletBase::sendStopBlock()
{
    // The state has to be eAcquire still, so a stop must be sent before the state is moved on;
    // otherwise listeners never hear of it.
    if (m_state == eAcquire) {
        toAll(m_listeners, m_listeners2, [](KVTabletListener* l) { l->stopBlock(); }, "KVTabletBase::sendStopBlock");
    }
}

void KVTabletBase::sendInkEvent(int x, int y, int pressure, int time)
{
    if (m_state != eAcquire) {
        return;
    }
    // Ink and the stored clip are both in tablet units here, so the origin is subtracted unscaled.
    // Points outside the rectangle are not dropped: left of it, x becomes negative. An empty clip
    // means no shift.
    if (m_capabilities.getLcdKind() == kFullScreen && m_clipRect[2] != 0 && m_clipRect[3] != 0) {
        x -= m_clipRect[0];
        y -= m_clipRect[1];
    }
    // Captures x and y after the shift, so the log shows the coordinates the listeners got.
    const auto failure = [x, y, pressure] {
        lprintf2("%s(%d, %d, %d): caught exception\n", "KVTabletBase::sendInkEvent", x, y, pressure);
    };
    fanOut(m_listeners, [&](KVTabletListener* l) { l->ink(x, y, pressure); }, failure);
    fanOut(m_listeners2, [&](KVTabletListener2* l) { l->ink(x, y, pressure, time); }, failure);
}

void KVTabletBase::sendButtonEvent(int id, int value)
{
    if (m_state == eAcquire) {
        toAllWithValues(m_listeners, m_listeners2, [=](KVTabletListener* l) { l->button(id, value); },
                        "KVTabletBase::sendButtonEvent", id, value);
    }
}

void KVTabletBase::sendVirtualEvent(int id, int value)
{
    if (m_state == eAcquire) {
        toAllWithValues(m_listeners, m_listeners2, [=](KVTabletListener* l) { l->virtualEvent(id, value); },
                        "KVTabletBase::sendVirtualEvent", id, value);
    }
}

void KVTabletBase::sendStatusEvent(int kind, int detail)
{
    // No state check: a listener must also hear of a failure that arrives while the pad is idle or
    // only connected.
    toAllWithValues(m_listeners, m_listeners2, [=](KVTabletListener* l) { l->status(kind, detail); },
                    "KVTabletBase::sendStatusEvent", kind, detail);
}

const char* KVTabletBase::stateName() const
{
    switch (m_state) {
    case eIdle:
        return "Idle";
    case eConnected:
        return "Connected";
    case eAcquire:
        return "Acquire";
    // m_state is a plain integer that derived classes write, so values outside the enum can reach
    // this point.
    default:
        return "Unknown";
    }
}

}  // namespace harvox::padaccess
