/*
 * Runs one acquisition of pen data, from subclassing or creating a window to handing it back.
 * startAcquire only prepares the window and posts KV_ACQUIREMSG; the context is opened when the
 * message loop delivers that message to WndProc, so the calling thread must pump messages. Packet
 * messages, or a timer on polling pads, then lead to processPackets, which turns queued packets
 * into listener events. KV_DESTROY undoes the set-up and is reached by a stop, a failed start or
 * the destruction of the window. m_state, m_hCtx and m_DefWndProc tell these steps how far the
 * acquisition has come.
 */
#include <algorithm>
#include <ctime>

#include "padaccess/wintab/acquire_window.h"
#include "padaccess/pad/status_codes.h"
#include "padaccess/wintab/tablet_wintab.h"
#include "platform/windows/display.h"
#include "platform/threads/ticks.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

namespace harvox::padaccess {

namespace {

const char kWndProc[] = "KVTabletWintab::WndProc";
// Window property that holds the object pointer. startAcquire sets it, WindowProcedure reads it
// for each message and KV_DESTROY removes it.
const char kProperty[] = "KVTablet_Wintab";
const char kWindowClass[] = "de.Quorvel.KVTablet.KVTabletWintab.PadDriver";
// Tells the class's own timer from those of a subclassed window, whose WM_TIMER messages go on to
// the procedure it had before.
constexpr uintptr_t kPollTimer = 1002;
constexpr uint32_t kPollMs = 20;
// Serves as the requested queue size, the length of the packet array and the sign of a full fetch,
// so the three have to stay equal.
constexpr int kBatch = 256;
// A packet time of -1 means that the packet has no time. It is passed on as it is, and measureRate
// then uses the tick count.
constexpr int32_t kNoTime = -1;

}  // namespace

HX_LRESULT KVTabletWintab::WindowProcedure(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    // The property is not there yet while an own window is being created, and it is gone after
    // KV_DESTROY. Messages at those times get the default treatment.
    auto* self = static_cast<KVTabletWintab*>(hx_win_get_property(window, kProperty));
    if (self == nullptr) {
        return hx_win_default_procedure(window, message, first, second);
    }
    return self->WndProc(window, message, first, second);
}

void KVTabletWintab::defaultTreatment(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second,
                                      HX_LRESULT* result)
{
    *result = m_DefWndProc != nullptr ? hx_win_call_procedure(m_DefWndProc, window, message, first, second)
                                      : hx_win_default_procedure(window, message, first, second);
}

// Returns 0 at once when already acquiring. Without kFlagWaitForAcquire a 0 means only that the
// request was posted; a later failure to open the context reaches the listeners as a status event
// and stays in m_lastError. With the flag the method pumps messages until openContext has
// succeeded or failed.
int KVTabletWintab::startAcquire(HX_HWND window)
{
    static const char kName[] = "KVTabletWintab::startAcquire";
    if (hasNoAccess(kName)) {
        return NO_ACCESS_ERR;
    }
    if (m_state == eAcquire) {
        return 0;
    }
    const char* const device = m_capabilities.getDeviceName().c_str();
    if (m_state != eConnected) {
        lprintf3("%s(%s): cannot startAcquire, wrong state(%s)\n", kName, device, stateName());
        return SESSION_ERR;
    }
    if (m_capabilities.getDeviceId() == PAD_UNKNOWN_DEV) {
        lprintf3("%s(%s): cannot startAcquire, wrong device(PAD_UNKNOWN_DEV)\n", kName, device);
        return NO_ACCESS_ERR;
    }
    // A procedure still stored here means that an earlier window was not given back. Subclassing
    // again would overwrite the only pointer to its former procedure.
    if (m_DefWndProc != nullptr) {
        lprintf2("%s(%s): cannot startAcquire, internal error (m_DefWndProc %p)\n", kName, device,
                 reinterpret_cast<void*>(m_DefWndProc));
        return INTERNAL_ERR;
    }
    // Pads of LCD kind 3 are guarded by the semaphore. It is taken before a window is touched, put
    // back when creating the window or posting fails, and otherwise put by stopAcquire1 after a
    // normal run.
    const bool fullScreen = m_capabilities.getLcdKind() == 3;
    if (fullScreen && getSemaphore() != 0) {
        return IN_USE_ERR;
    }
    const int id = m_capabilities.getDeviceId();
    // The capture area (thousandths of the LCD) goes to the pads that take one.
    if ((id == 22 || id == 24 || id == 25 || m_capabilities.getDriverId() == 6) && m_captureArea[0] >= 0 &&
        m_captureArea[1] >= 0) {
        int32_t area[4] = {m_captureArea[0], m_captureArea[1], m_captureArea[2], m_captureArea[3]};
        // A refusal is only logged, and acquisition goes on without the capture area in the
        // module.
        if (module()->WTInfoA(HX_WTI_DEVICES, HX_DVC_CLIPRECT, area) == 0) {
            lprintf3("%s(KV_ACQUIREMSG): cannot set ClipRect on TAVRINE or MX, update the driver\n", kName);
        }
    }
    // The counters start afresh for each acquisition. They are kept after the stop, so
    // getSampleRate can still use them then.
    m_firstTime = -1;
    m_lastTime = 0;
    m_rateDuration = 0;
    m_rateCount = 0;
    m_totalVectors = 0;
    m_rateStart = 0;
    if (window != nullptr) {
        m_ownWindow = false;
        m_hWnd = window;
        m_DefWndProc = hx_win_set_procedure(window, WindowProcedure);
    } else {
        // The class stays registered after the first start, so "already exists" is the normal
        // answer later on. Any other failure is just logged, since the creation of the window
        // below decides the result.
        if (hx_win_register_class(kWindowClass, WindowProcedure) == 0 &&
            hx_win_last_error() != HX_ERROR_CLASS_ALREADY_EXISTS) {
            lprintf2("%s(): cannot register Message Class, rc d, 0x%x\n", kName, hx_win_last_error());
        }
        // An own window has no former procedure. Null makes defaultTreatment use the system's
        // default procedure and KV_DESTROY skip the restoring.
        m_DefWndProc = nullptr;
        m_ownWindow = true;
        m_hWnd = hx_win_create(kWindowClass, "Pad Driver", 1);
        if (m_hWnd == nullptr) {
            lprintf2("%s(): cannot create Message hwnd, rc d, 0x%x\n", kName, hx_win_last_error());
            m_ownWindow = false;
            m_lastError = INTERNAL_ERR;
            if (fullScreen) {
                putSemaphore();
            }
            return INTERNAL_ERR;
        }
    }
    m_hCtx = nullptr;
    m_acquireTime = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
    // Has to come before the message is handled: without the property WindowProcedure would not
    // find the object, and KV_ACQUIREMSG would end in the default procedure.
    hx_win_set_property(m_hWnd, kProperty, this);
    if (hx_win_post(m_hWnd, KV_ACQUIREMSG, 0, reinterpret_cast<HX_LPARAM>(this)) == 0) {
        lprintf2("%s(): cannot PostMessage(KV_ACQUIREMSG), return %d, 0x%x\n", kName, 0, hx_win_last_error());
        giveWindowBack();
        if (fullScreen) {
            putSemaphore();
        }
        if (m_lastError == 0) {
            m_lastError = INTERNAL_ERR;
        }
        return m_lastError;
    }
    // Cleared before the pumping below, because the wait ends on a nonzero error. An error left
    // from an earlier start would end it at once.
    m_lastError = 0;
    if ((m_acquiryFlags & kFlagWaitForAcquire) == 0) {
        return 0;
    }
    // Waits as long as the state is still connected and no error is set. openContext ends the wait
    // either by changing the state to acquire or by setting m_lastError.
    if (!pumpWhileWaiting(m_hWnd, [this] { return m_state == eConnected && m_lastError == 0; })) {
        return PARAMETER_ERR;
    }
    if (m_state == eAcquire) {
        return m_lastError;
    }
    giveWindowBack();
    if (fullScreen) {
        putSemaphore();
    }
    if (m_lastError == 0) {
        m_lastError = INTERNAL_ERR;
    }
    lprintf2("%s(): cannot enter State Acquire, too many msg loops, return %d, 0x%x\n", kName, m_lastError,
             m_lastError);
    return m_lastError;
}

void KVTabletWintab::giveWindowBack()
{
    returnWindow(&m_hWnd, &m_ownWindow);
}

void KVTabletWintab::closeContext()
{
    // The handle is forgotten even when the module is no longer loaded, so a second call does
    // nothing and processPackets refuses to fetch.
    if (m_hCtx != nullptr && module() != nullptr && module()->isLoaded()) {
        module()->WTClose(m_hCtx);
    }
    m_hCtx = nullptr;
}

HX_LRESULT KVTabletWintab::WndProc(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    // Handles the messages of the class and of Wintab itself and hands the others to the former or
    // default procedure.
    const char* const modul = m_capabilities.getModulName().c_str();
    HX_LRESULT result = 0;
    try {
        switch (message) {
        case HX_WM_DESTROY:
            if (m_DefWndProc != nullptr || m_state == eAcquire) {
                // KV_DESTROY clears m_DefWndProc, so the former procedure is saved first.
                // Otherwise a subclassed window's owner would never see its WM_DESTROY.
                const HX_WNDPROC replaced = m_DefWndProc;
                hx_win_send(window, KV_DESTROY, 0, 0);
                m_hWnd = nullptr;
                if (replaced != nullptr) {
                    return hx_win_call_procedure(replaced, window, message, first, second);
                }
            }
            m_hWnd = nullptr;
            defaultTreatment(window, message, first, second, &result);
            return result;
        case HX_WM_TIMER:
            if (first != kPollTimer) {
                defaultTreatment(window, message, first, second, &result);
                return result;
            }
            // The time since the last fetch, modulo 2^32: right across a
            // wrap of the tick count.
            if (m_state == eAcquire && platform::tickCount() - m_lastTick > kPollMs) {
                processPackets();
                m_lastTick = platform::tickCount();
            }
            return 0;
        case KV_ACQUIREMSG:
            openContext();
            return 0;
        case KV_DESTROY:
            lprintf5("%s(KV_DESTROY, %s)\n", kWndProc, modul);
            // The context is closed first, while its window still exists. Clearing m_DefWndProc
            // afterwards is what lets the next startAcquire pass its check.
            closeContext();
            if (m_DefWndProc != nullptr) {
                hx_win_set_procedure(window, m_DefWndProc);
                m_DefWndProc = nullptr;
            }
            hx_win_remove_property(window, kProperty);
            if (m_state == eAcquire) {
                m_state = eConnected;
                lprintf4("%s(): state changed to connected\n", kWndProc);
            }
            if (m_capabilities.isPolling()) {
                hx_win_kill_timer(window, kPollTimer);
            }
            return 0;
        case HX_WT_PACKET:
            // Empties the whole queue instead of fetching the one packet named by the message.
            // Messages for packets already fetched then simply find fewer or none.
            processPackets();
            return 0;
        case HX_WT_CTXOPEN:
            lprintf5("%s(WT_CTXOPEN, %s)\n", kWndProc, modul);
            return 0;
        case HX_WT_CTXCLOSE:
            lprintf5("%s(WT_CTXCLOSE, %s)\n", kWndProc, modul);
            return 0;
        case HX_WT_PROXIMITY: {
            // The low word of the second parameter is nonzero when the pen enters the context and
            // zero when it leaves. After entering, the next touch counts as a new stroke.
            const bool enter = (second & 0xFFFF) != 0;
            lprintf5("%s(WT_PROXIMITY, %s) %s proximity\n", kWndProc, modul, enter ? "enter" : "leave");
            if (enter) {
                m_penWasUp = true;
            }
            return 0;
        }
        case HX_WT_STATUS:
            handleStatus(static_cast<int>(first), static_cast<int>(second));
            return 0;
        default:
            defaultTreatment(window, message, first, second, &result);
            return result;
        }
    } catch (...) {
        // An exception must not leave a window procedure, as its caller is the window system. It
        // is logged and the message gets the default treatment.
        lprintf1("%s(0x%x, %d, 0x%x, 0x%x): caught exception while processing message\n", kWndProc,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)), static_cast<int>(message),
                 static_cast<unsigned>(first), static_cast<unsigned>(second));
        defaultTreatment(window, message, first, second, &result);
        return result;
    }
}

void KVTabletWintab::handleStatus(int source, int detail)
{
    switch (source) {
    case 1:
        lprintf2("%s(%d, %d): Status change Error, detail %d 0x%x\n", kWndProc, source, detail, detail, detail);
        sendStatusEvent(1, detail);
        break;
    case 2:
        lprintf3("%s(%d, %d): Status change Warning, detail %d 0x%x\n", kWndProc, source, detail, detail, detail);
        sendStatusEvent(2, detail);
        break;
    case 1024:
        lprintf3("%s(%d, %d): Status change WTavrine, detail %d 0x%x\n", kWndProc, source, detail, detail, detail);
        if (detail != PAD_RESET_DETAIL) {
            sendStatusEvent(1024, detail);
            break;
        }
        // The pad was reset: acquisition goes on with a new context.
        closeContext();
        // The state has to go back to connected, since openContext returns without doing anything
        // while it is eAcquire. Window, property and semaphore are kept for the new context.
        if (m_state == eAcquire) {
            m_state = eConnected;
            lprintf4("%s(): state changed to connected\n", kWndProc);
        }
        hx_win_post(m_hWnd, KV_ACQUIREMSG, 0, reinterpret_cast<HX_LPARAM>(this));
        break;
    default:
        lprintf2("%s(%d, %d): Status change, Unsupported source, detail %d 0x%x\n", kWndProc, source, detail, detail,
                 detail);
        break;
    }
}

// Starts from the module's default context and changes only what the class needs. The state
// becomes eAcquire as the last step, once the context is open.
void KVTabletWintab::openContext()
{
    const char* const modul = m_capabilities.getModulName().c_str();
    if (m_state == eAcquire) {
        lprintf4("%s(KV_ACQUIREMSG): state was already changed to acquire\n", kWndProc);
        return;
    }
    m_lastInkPressure = 0;
    m_lastTime = 0;
    m_firstTime = -1;
    m_rateDuration = 0;
    m_rateCount = 0;
    m_totalVectors = 0;
    m_penWasUp = false;
    HX_LOGCONTEXTA context{};
    WintabInterface& w = *module();
    w.WTInfoA(HX_WTI_DEFCONTEXT, 0, &context);
    // Asks Wintab to post messages to the window. The default message base makes their numbers
    // match the HX_WT_ cases of WndProc.
    context.lcOptions |= HX_CXO_MESSAGES;
    context.lcMsgBase = HX_WT_DEFBASE;
    context.lcPktRate = static_cast<uint32_t>(m_capabilities.getSampleRate(false));
    // Selects the fields of a packet and so its layout in memory; HX_WINTAB_PACKET, as read by
    // processPackets, must agree with it. Mode 0 asks for absolute values, and the equal button
    // masks report releases as well as presses.
    context.lcPktData = HX_PACKETDATA;
    context.lcPktMode = 0;
    context.lcMoveMask = HX_PACKETDATA;
    context.lcBtnUpMask = context.lcBtnDnMask;
    int width = 0, height = 0;
    m_capabilities.getTabletSize(&width, &height, false);
    context.lcOutOrgX = 0;
    context.lcOutOrgY = 0;
    context.lcOutExtX = width;
    // The negative extent turns the y axis round: Wintab counts upwards from the lower edge, while
    // the output is to count downwards from the top.
    context.lcOutExtY = -height;
    // With this device id the output range is stretched from the LCD to the whole virtual screen,
    // so that the LCD's share still spans the pad's size. With a virtual width of 3840, an LCD
    // width of 1920 and a pad width of 10000, the x extent becomes 3840 / 1920 * 10000 = 20000.
    if (m_capabilities.getDeviceId() == 5) {
        int lcdWidth = 0, lcdHeight = 0, offsetX = 0, offsetY = 0;
        m_capabilities.getLcdSize(&lcdWidth, &lcdHeight);
        m_capabilities.getLcdOffset(&offsetX, &offsetY);
        platform::DisplayDescription display;
        std::string error;
        platform::readDisplay(&display, &error);
        // A virtual size of 0 is replaced by the LCD size. If that holds for both directions, the
        // sizes are equal and the plain mapping above remains.
        const int virtualWidth = display.virtualWidth != 0 ? display.virtualWidth : lcdWidth;
        const int virtualHeight = display.virtualHeight != 0 ? display.virtualHeight : lcdHeight;
        lprintf3("%s(): Virt Screen %d X %d, Cintiq Off x %d, y %d, w %d, h %d\n", kWndProc, virtualWidth,
                 virtualHeight, offsetX, offsetY, lcdWidth, lcdHeight);
        // A display of size 0 cannot be mapped.
        if ((virtualWidth != lcdWidth || virtualHeight != lcdHeight) && lcdWidth != 0 && lcdHeight != 0) {
            if (offsetX < 0) {
                context.lcOutOrgX = static_cast<int32_t>(static_cast<double>(offsetX) / lcdWidth * width + 0.5);
            }
            if (offsetY < 0) {
                context.lcOutOrgY = static_cast<int32_t>(static_cast<double>(offsetY) / lcdHeight * height + 0.5);
            }
            context.lcOutExtX = static_cast<int32_t>(static_cast<double>(virtualWidth) / lcdWidth * width + 0.5);
            context.lcOutExtY = static_cast<int32_t>(0.5 - static_cast<double>(virtualHeight) / lcdHeight * height);
        }
    }
    context.lcInOrgZ = 0;
    context.lcInExtZ = 0;
    context.lcOutOrgZ = 0;
    context.lcOutExtZ = 0;
    // Makes the first touch begin with a point of pressure 0, even if no packet of a lifted pen
    // came before it.
    m_penWasUp = true;
    m_hCtx = w.WTOpenA(m_hWnd, &context, 1);
    if (m_hCtx == nullptr) {
        lprintf1("%s(KV_ACQUIREMSG, %s): Cannot access Wintab32, returned Handle = NULL\n", kWndProc, modul);
        m_lastError = NO_ACCESS_ERR;
        // When startAcquire is waiting, it gives the window back itself after seeing m_lastError.
        // Without a waiting caller it has to be done here.
        if ((m_acquiryFlags & kFlagWaitForAcquire) == 0) {
            giveWindowBack();
        }
        if (m_capabilities.getLcdKind() == 3) {
            putSemaphore();
        }
        sendStatusEvent(1, NO_ACCESS_ERR);
        return;
    }
    // Room for a full batch lowers the risk of losing packets between two fetches. A refusal is no
    // error; the queue then keeps another size.
    if (w.WTQueueSizeSet(m_hCtx, kBatch) == 0) {
        lprintf2("%s(KV_ACQUIREMSG, %s): Cannot change Queue Size\n", kWndProc, modul);
    }
    if (m_capabilities.isPolling()) {
        m_lastTick = platform::tickCount();
        hx_win_set_timer(m_hWnd, kPollTimer, kPollMs);
    }
    lprintf4("%s(): state changed to acquire\n", kWndProc);
    m_state = eAcquire;
}

// Measures one stroke: the first pressed packet sets the start, pressed packets are counted and
// the lift sets the duration. A start at 1000, 400 pressed packets and a lift at 3010 give 400
// packets in 2010 ms. Strokes of fewer than 50 packets are discarded, and a kept duration stops
// further measuring.
void KVTabletWintab::measureRate(int time, bool pressed)
{
    if (pressed && m_rateStart == -1 && m_rateDuration == 0) {
        m_rateStart = time != kNoTime ? time : static_cast<int32_t>(platform::tickCount());
    }
    if (pressed && m_rateStart != -1) {
        ++m_rateCount;
    }
    if (!pressed && m_rateDuration == 0) {
        const int32_t duration = time != kNoTime ? time - m_rateStart
                                                 : static_cast<int32_t>(GetTicksSince(static_cast<uint32_t>(m_rateStart)));
        m_rateDuration = duration;
        m_rateStart = -1;
        if (m_rateCount < 50) {
            m_rateDuration = 0;
            m_rateCount = 0;
        }
    }
}

void KVTabletWintab::sendInk(const HX_WINTAB_PACKET& packet, int time, int maxPressure)
{
    const int raw = static_cast<int>(packet.pkNormalPressure);
    // Pressure is cut to maxPressure - 1 and scaled to 0..1023, dropping the fraction. With a
    // maximum of 2048, raw 1024 gives 1024 * 1023 / 2047 = 511, and raw 2048 counts as 2047 and
    // gives 1023.
    const int clipped = raw >= maxPressure ? maxPressure - 1 : raw;
    const int scaled = static_cast<int>(clipped * 1023.0 / (maxPressure - 1));
    sendInkEvent(packet.pkX, packet.pkY, scaled, time);
    m_lastTime = time;
    m_lastInkPressure = raw;
    if (raw == 0) {
        m_penWasUp = true;
    }
}

int KVTabletWintab::processPackets()
{
    if (m_hCtx == nullptr || module() == nullptr) {
        return PARAMETER_ERR;
    }
    WintabInterface& w = *module();
    // At least 2, because the scaling divides by maxPressure - 1.
    const int maxPressure = std::max(2, m_capabilities.getMaxPressure());
    HX_WINTAB_PACKET packets[kBatch];
    bool started = false;
    int count = 0;
    do {
        w.WTOverlap(m_hCtx, 1);
        count = w.WTPacketsGet(m_hCtx, kBatch, packets);
        if (count < 0) {
            lprintf1("%s(%s): WTPacketsGet(%d) returns error %d\n", "KVTabletWintab::processPackets",
                     m_capabilities.getDeviceName().c_str(), kBatch, count);
            break;
        }
        if (count > 0 && !started) {
            sendStartBlock();
            started = true;
        }
        // The state is checked before each packet, so the rest of a batch is dropped once
        // acquisition has ended during a listener's call.
        for (int i = 0; i < count && m_state == eAcquire; ++i) {
            const HX_WINTAB_PACKET& p = packets[i];
            const int raw = static_cast<int>(p.pkNormalPressure);
            const int scaled = static_cast<int>(std::min(raw, maxPressure - 1) * 1023.0 / (maxPressure - 1));
            // The position -1, -1 marks button packets. Each set bit among the lower 16 gives one
            // event: pkButtons 0x5 reports buttons 0 and 2. Such packets count neither for the
            // time base nor for the rate.
            if (p.pkX == -1 && p.pkY == -1) {
                for (int bit = 0; bit < 16; ++bit) {
                    if ((p.pkButtons & (1u << bit)) != 0) {
                        sendButtonEvent(bit, scaled);
                    }
                }
                continue;
            }
            if (p.pkX == -2 && p.pkY == -2) {
                sendVirtualEvent(static_cast<int>(p.pkButtons), scaled);
                continue;
            }
            int time = static_cast<int32_t>(p.pkTime);
            if (time != kNoTime) {
                // The first timed packet becomes time 0 and later ones are relative to it: 5000
                // and 5010 turn into 0 and 10.
                if (m_firstTime == -1) {
                    m_firstTime = time;
                }
                time -= m_firstTime;
            }
            ++m_totalVectors;
            measureRate(time, raw != 0);
            if (raw != 0) {
                // A stroke is framed by points of pressure 0. With hover off, raw values 0, 300,
                // 0, 0 give no event, then a 0 point and the inked point at the same place, then
                // one closing 0 point, then nothing.
                if (m_penWasUp) {
                    sendInkEvent(p.pkX, p.pkY, 0, time);
                    m_penWasUp = false;
                }
                sendInk(p, time, maxPressure);
            } else if (m_lastInkPressure != 0 || (m_acquiryFlags & kFlagReportHover) != 0) {
                sendInk(p, time, maxPressure);
            } else {
                m_lastTime = time;
                m_penWasUp = true;
            }
        }
    } while (count == kBatch);
    if (started) {
        sendStopBlock();
    }
    return count;
}

int KVTabletWintab::stopAcquire1()
{
    static const char kName[] = "KVTabletWintab::stopAcquire1";
    if (!m_wintabAccess) {
        lprintf3("%s() - no WintabAccess, no Pad\n", kName);
        if (m_DefWndProc != nullptr) {
            hx_win_set_procedure(m_hWnd, m_DefWndProc);
            m_DefWndProc = nullptr;
        }
        return NO_ACCESS_ERR;
    }
    const char* const device = m_capabilities.getDeviceName().c_str();
    // Not acquiring but still holding a window means that KV_ACQUIREMSG is waiting or the context
    // was lost. The clean-up below is then needed all the same.
    if (m_state != eAcquire) {
        if (m_DefWndProc == nullptr && m_hWnd == nullptr) {
            lprintf3("%s(%s): cannot stopAcquire, wrong state(%s)\n", kName, device, stateName());
            m_hWnd = nullptr;
            return SESSION_ERR;
        }
        lprintf3("%s(%s): startAcquire was not yet processed(%s)\n", kName, device, stateName());
    }
    // Sends KV_DESTROY, whose handler closes the context and sets the state to connected. The
    // check that follows covers the case that the handler did not get that far.
    giveWindowBack();
    if (m_state != eConnected) {
        lprintf2("%s(): Error, state has not yet changed to connected\n", kName);
        m_state = eConnected;
    }
    if (m_capabilities.getLcdKind() == 3) {
        putSemaphore();
    }
    return m_lastError;
}

int KVTabletWintab::getSampleRate()
{
    static const char kName[] = "KVTabletWintab::getSampleRate";
    const int r = m_capabilities.getSampleRate(false);
    const char* const device = m_capabilities.getDeviceName().c_str();
    const bool noRealTime = (m_capabilities.getFeatureFlags() & 1u) != 0;
    const bool measured = m_rateCount > 50 && m_rateDuration > 0 && !noRealTime;
    uint32_t m = 0;
    if (measured) {
        // Packets per second from a duration in milliseconds: 400 packets in 2010 ms give 199.
        m = m_rateCount * 1000u / static_cast<uint32_t>(m_rateDuration);
        lprintf3("%s(%s, %d), total %d Vectors, calculated Pad sample rate, %d Vectors in %ld msec calculated %d HZ\n",
                 kName, device, r, m_totalVectors, m_rateCount, static_cast<long>(m_rateDuration), m);
    } else {
        lprintf3("%s(%s, %d%s), total %d Vectors, cannot calculated Pad sample rate, %d successive Vectors in %ld "
                 "msec\n",
                 kName, device, r, noRealTime ? ", No RealTimeVectors" : "", m_totalVectors, m_rateCount,
                 static_cast<long>(m_rateDuration));
    }
    if (m_capabilities.getDeviceId() == 1 && measured) {
        // Rounds to the nearest multiple of 50: 199 becomes 224 / 50 * 50 = 200. A rate below 25
        // would become 0, so the pad's stated rate is returned instead.
        const uint32_t s = ((m + 25) / 50) * 50;
        if (s >= 50) {
            return static_cast<int>(s);
        }
        lprintf3("%s(%s), total %d Vectors, cannot calculate Pad sample rate, %d Vectors in %ld msec calculated %d "
                 "HZ\n",
                 kName, device, m_totalVectors, m_rateCount, static_cast<long>(m_rateDuration), m);
    }
    return r;
}

}  // namespace harvox::padaccess
