#pragma once
// The window search of the pad utilities: a window of the calling thread to
// be the parent of what the driver shows (platform/windows/window_messages.h).
#include "platform/windows/window_messages.h"

// What the enumeration found among the calling thread's top-level windows.
struct ParentSearch {
    HX_HWND visible = nullptr;    // the first visible one
    HX_HWND invisible = nullptr;  // the last invisible one
};

// The enumeration callback: passes over handles that are no windows and
// windows of other threads, logs the others, stores a visible window and
// stops (0), or stores an invisible one and goes on (1).
int EnumFindProc(HX_HWND window, ParentSearch* search);

// A visible window of the calling thread; else the thread's active window;
// else the foreground window; null when there is none.
HX_HWND findProcessParentHwnd();
