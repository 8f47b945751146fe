/*
 * Looks for a window that can be the parent of a dialog. findProcessParentHwnd hands a
 * ParentSearch record to the enumeration, and EnumFindProc fills it and steers the walk with its
 * result. A visible window is the answer at once; an invisible one is not returned for itself but
 * leads to the active and then the foreground window.
 */
#include "paddriver/support/pad_window.h"

#include "platform/threads/thread.h"
#include "utility/lprintf.h"

namespace {

const char kFind[] = "findProcessParentHwnd";
constexpr unsigned kVisibleStyle = 0x10000000u;  // WS_VISIBLE

}  // namespace

int EnumFindProc(HX_HWND window, ParentSearch* search)
{
    if (search == nullptr || hx_win_is_window(window) == 0 ||
        hx_win_owner_thread(window) != harvox::platform::currentThreadId()) {
        return 1;
    }
    const bool visible = hx_win_is_visible(window) != 0;
    // Windows here have no area and cannot be disabled.
    lprintf5("%s(): Hwnd 0x%p, Visible %s, Enabled %s, Style 0x%x, Size %d * %d\n", "EnumFindProc",
             static_cast<void*>(window), visible ? "true" : "false", "true", visible ? kVisibleStyle : 0u, 0, 0);
    if (visible) {
        search->visible = window;
        return 0;
    }
    // Each invisible window replaces the one before, so the last stays.
    search->invisible = window;
    return 1;
}

HX_HWND findProcessParentHwnd()
{
    ParentSearch search;
    // The lambda captures nothing and so converts to a plain function pointer; the record travels
    // through the untyped argument.
    hx_win_enumerate([](HX_HWND window, void* record) { return EnumFindProc(window, static_cast<ParentSearch*>(record)); },
                     &search);
    if (search.visible != nullptr) {
        lprintf3("%s(): Parent Window 0x%p\n", kFind, static_cast<void*>(search.visible));
        return search.visible;
    }
    // Without a window of its own the thread gets null, and the foreground window is not asked
    // for.
    if (search.invisible == nullptr) {
        lprintf3("%s(): Parent ForegroundWindow 0x%p\n", kFind, nullptr);
        return nullptr;
    }
    lprintf3("%s(): invisible ForegroundWindow 0x%p\n", kFind, static_cast<void*>(search.invisible));
    // Windows have no parents here: the walk up ends where it starts, on
    // the invisible window.
    const HX_HWND active = hx_win_get_active();
    if (active != nullptr) {
        lprintf3("%s(): return GUIThreadInfo.hwndActive 0x%p\n", kFind, static_cast<void*>(active));
        return active;
    }
    const HX_HWND foreground = hx_win_get_foreground();
    if (foreground != nullptr) {
        lprintf3("%s(): return getForegroundWindow() 0x%p\n", kFind, static_cast<void*>(foreground));
    }
    // Reached with or without a foreground window: one that exists is logged twice, a null only
    // here.
    lprintf3("%s(): Parent ForegroundWindow 0x%p\n", kFind, static_cast<void*>(foreground));
    return foreground;
}
