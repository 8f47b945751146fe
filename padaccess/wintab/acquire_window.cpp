/*
 * Keeps a window's messages flowing while a caller's condition holds, and later gives the window
 * up in two steps, KV_DESTROY first and the destruction second, while the handle is still valid.
 */
#include "padaccess/wintab/acquire_window.h"

#include "padaccess/wintab/tablet_wintab.h"
#include "platform/threads/thread.h"

namespace harvox::padaccess {

namespace {

constexpr int kIdlePasses = 2000;

}  // namespace

bool pumpWhileWaiting(HX_HWND window, const std::function<bool()>& waiting)
{
    for (int idle = 0; waiting() && idle < kIdlePasses;) {
        HX_MSG message{};
        if (hx_win_peek(&message, window, 0, 0, 0) == 0) {
            // WM_QUIT is seen whatever the filter.
            platform::sleepMilliseconds(2);
            // Only empty passes count towards the limit, about 4 seconds of silence in total, so a
            // steady stream of messages can keep the wait going longer.
            ++idle;
            continue;
        }
        if (message.message == HX_WM_QUIT) {
            return false;
        }
        // The peek left the message queued, so it is taken out here before it is dispatched.
        hx_win_get(&message, window, 0, 0);
        hx_win_dispatch(&message);
    }
    return true;
}

void returnWindow(HX_HWND* window, bool* ownWindow)
{
    if (*window == nullptr) {
        return;
    }
    hx_win_send(*window, KV_DESTROY, 0, 0);
    if (*ownWindow) {
        *ownWindow = false;
        hx_win_destroy(*window);
    }
    *window = nullptr;
}

}  // namespace harvox::padaccess
