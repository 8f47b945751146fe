#pragma once
// What the pad classes that receive their module's messages on a window of
// the calling thread share: waiting for acquisition to start while pumping
// that window, and giving the window back.
#include <functional>

#include "platform/windows/window_messages.h"

namespace harvox::padaccess {

// Dispatches the window's messages while waiting() holds, for at most 2000
// idle passes of 2 ms: false when WM_QUIT is seen (left queued), else true.
bool pumpWhileWaiting(HX_HWND window, const std::function<bool()>& waiting);

// Sends KV_DESTROY to the window, destroys it when it is the pad's own and
// forgets it (nothing without a window).
void returnWindow(HX_HWND* window, bool* ownWindow);

}  // namespace harvox::padaccess
