// How the pen data, buttons and errors of a generic module reach the
// listeners: from the module's thread through the pad's queue to the thread
// that pumps the window given to startAcquire.
#include "padaccess/generic/tablet_generic.h"

#include <algorithm>

#include "utility/lprintf.h"
#include "utility/oshdr.h"

namespace harvox::padaccess {

namespace {

// Names the window property that holds the pad. WindowProcedure is static and gets no context, so
// this property is its way back to the object.
const char kProperty[] = "KVTablet_Generic";

// Only null is caught here: it is logged, and the callbacks then return 0. Otherwise the cast
// relies on the context being a KVTabletGeneric pointer.
KVTabletGeneric* padOf(void* context, const char* callback)
{
    if (context == nullptr) {
        lprintf2("%s(): cannot cast pOption to KVTabletGeneric\n", callback);
    }
    return static_cast<KVTabletGeneric*>(context);
}

}  // namespace

int32_t KVTabletGeneric::KVGT_VectorCallback(void* context, int32_t, int32_t x, int32_t y, int32_t pressure,
                                             uint32_t time)
{
    KVTabletGeneric* self = padOf(context, "KVTabletGeneric::KVGT_VectorCallback");
    if (self == nullptr) {
        return 0;
    }
    // A time of 0 is replaced by the ticks since m_startTicks; other stamps pass unchanged.
    if (time == 0) {
        time = GetTicksSince(self->m_startTicks);
    }
    const int levels = self->m_capabilities.getMaxPressure();
    int p = 0;
    if (levels >= 2) {
        // The top raw value, levels - 1, maps to 1023: with 256 levels, 127 gives 127 * 1023 / 255
        // = 509. The 64-bit product keeps a large 32-bit pressure from overflowing.
        p = static_cast<int>(static_cast<int64_t>(pressure) * 1023 / (levels - 1));
    } else if (pressure != 0) {
        p = 1023;
    }
    p = std::min(p, 1023);
    // Adding 0.5 before the cast rounds non-negative coordinates to the nearest integer: 5 at
    // scale 0.5 becomes 3.
    self->fromModule({Event::ink, static_cast<int>(x * self->m_scaleX + 0.5), static_cast<int>(y * self->m_scaleY + 0.5),
                      p, static_cast<int>(time)});
    return 0;
}

// Unlike ink, buttons divide by the level count itself and are not capped: with 256 levels 127
// gives 508, with 1024 levels 5000 stays 5000.
int KVTabletGeneric::scaledButton(int value) const
{
    const int levels = m_capabilities.getMaxPressure();
    // Without pressure levels there is nothing to divide by.
    if (levels < 1) {
        return value != 0 ? 1024 : 0;
    }
    return static_cast<int>(value * 1024.0 / levels);
}

int32_t KVTabletGeneric::KVGT_ButtonCallback(void* context, int32_t id, int32_t value, int32_t kind)
{
    KVTabletGeneric* self = padOf(context, "KVTabletGeneric::KVGT_ButtonCallback");
    if (self == nullptr) {
        return 0;
    }
    const int scaled = self->scaledButton(value);
    // Only the two low bits of kind decide, so 5 counts as 1. Low bits of 0 or 3 are dropped.
    if ((kind & 3) == 1) {
        self->fromModule({Event::button, id, scaled, 0, 0});
    } else if ((kind & 3) == 2 && (self->m_capabilities.getFeatureFlags() & 4) != 0) {
        self->fromModule({Event::virtualButton, id, scaled, 0, 0});
    }
    return 0;
}

int32_t KVTabletGeneric::KVGT_ErrorCallback(void* context, int32_t code, const char* text)
{
    KVTabletGeneric* self = padOf(context, "KVTabletGeneric::KVGT_ErrorCallback");
    if (self == nullptr) {
        return 0;
    }
    lprintf2("%s(%s): An error occured, errcode %d, 0x%x: %s\n", "KVTabletGeneric::ErrorCallback",
             self->m_capabilities.getModulName().c_str(), code, static_cast<unsigned>(code),
             text != nullptr ? text : "No description available");
    self->fromModule({Event::status, 1, code, 0, 0});
    return 0;
}

void KVTabletGeneric::fromModule(const Event& event)
{
    std::lock_guard<std::mutex> lock(m_eventLock);
    if (!m_accepting) {
        return;
    }
    if (m_hWnd == nullptr) {
        deliver(event);
        return;
    }
    m_queued.push_back(event);
    // One message covers everything queued until it is handled. After a failed post m_posted stays
    // false, so the next event tries again.
    if (!m_posted) {
        m_posted = hx_win_post(m_hWnd, KV_GENERIC_EVENTS, 0, 0) != 0;
    }
}

void KVTabletGeneric::deliver(const Event& event)
{
    switch (event.kind) {
    case Event::ink:
        sendStartBlock();
        sendInkEvent(event.a, event.b, event.c, event.d);
        sendStopBlock();
        break;
    case Event::button:
        sendButtonEvent(event.a, event.b);
        break;
    case Event::virtualButton:
        sendVirtualEvent(event.a, event.b);
        break;
    case Event::status:
        sendStatusEvent(event.a, event.b);
        break;
    }
}

void KVTabletGeneric::deliverQueued()
{
    std::deque<Event> events;
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        // Swapping the queue out lets listeners run without the lock while the module goes on
        // queueing. Clearing m_posted in the same locked step makes the next event post a new
        // message.
        events.swap(m_queued);
        m_posted = false;
    }
    for (const Event& event : events) {
        deliver(event);
    }
}

void KVTabletGeneric::releaseWindow()
{
    HX_HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        window = m_hWnd;
        // Cleared under the lock first, so fromModule cannot post to the window while it is being
        // released. A second call finds null and returns.
        m_hWnd = nullptr;
    }
    if (window == nullptr) {
        return;
    }
    // If someone subclassed the window later, their procedure stays in place. Should
    // WindowProcedure still be called then, it finds no property and uses the default procedure.
    if (hx_win_get_procedure(window) == WindowProcedure) {
        hx_win_set_procedure(window, m_oldProc);
    }
    hx_win_remove_property(window, kProperty);
    m_oldProc = nullptr;
}

HX_LRESULT KVTabletGeneric::WindowProcedure(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    auto* self = static_cast<KVTabletGeneric*>(hx_win_get_property(window, kProperty));
    if (self == nullptr) {
        return hx_win_default_procedure(window, message, first, second);
    }
    // Read before releaseWindow, which resets m_oldProc; otherwise the destroy message would not
    // reach the caller's procedure.
    const HX_WNDPROC old = self->m_oldProc;
    if (message == KV_GENERIC_EVENTS) {
        self->deliverQueued();
        return 0;
    }
    if (message == HX_WM_DESTROY) {
        // The caller's window goes: events are delivered under the lock from now on.
        self->releaseWindow();
    }
    return old != nullptr ? hx_win_call_procedure(old, window, message, first, second)
                          : hx_win_default_procedure(window, message, first, second);
}

}  // namespace harvox::padaccess
