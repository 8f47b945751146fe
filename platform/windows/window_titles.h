#pragma once
// The titles of the top-level windows on this process's desktop, in place of
// window enumeration (EnumWindows with GetWindowTextW). There is no window
// system here: the titles are the lines of the UTF-8 text file that
// HARVOX_WINDOW_TITLES names, read anew on every call, so a test (or a
// desktop bridge) can show the worker the windows it wants. Lines that are
// not valid UTF-8 are skipped; a CR before the LF belongs to the line end.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/window_messages.h"

namespace harvox::platform {

// The titles as UTF-16, in file order; none when HARVOX_WINDOW_TITLES is
// unset or empty. False (enumeration failed) when the file cannot be read.
bool listWindowTitles(std::vector<std::u16string>* titles);

// The handles of the desktop's windows of other programs, the titles above:
// kForeignWindowBase + their index. This process's window table
// (window_messages.h) counts its own handles up from 1, far below.
constexpr uintptr_t kForeignWindowBase = 0x40000000u;

// EnumWindows: this process's top-level windows that are not message-only
// (hx_win_enumerate, oldest first), then the other programs' windows.
// False when the titles cannot be read.
bool listTopLevelWindows(std::vector<HX_HWND>* windows);

// GetWindowText of either kind, as UTF-8; false for a handle that is no
// window (any more).
bool windowTitle(HX_HWND window, std::string* title);

// True for a handle of another program's window.
bool isForeignWindow(HX_HWND window);

}  // namespace harvox::platform
