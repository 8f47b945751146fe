#pragma once
// Status codes of the pad access layer: 0 success, negative failures.
#include "paddriver/vocabulary/pad_vocabulary.h"

namespace harvox::padaccess {

constexpr int PARAMETER_ERR = -1;     // bad parameter; also no lock, no context, WM_QUIT while waiting
constexpr int UNSUPPORTED_ERR = -5;
constexpr int MEMORY_ERR = -6;        // out of memory, output buffer too small
constexpr int INTERNAL_ERR = -8;      // empty module name, no window, internal error, exception
constexpr int NO_PNP_ID_ERR = -9;
constexpr int SESSION_ERR = -24;      // wrong state, or refused for the session
constexpr int IN_USE_ERR = -25;       // the pad is reserved elsewhere
constexpr int NO_ACCESS_ERR = -28;    // no driver access, PAD_UNKNOWN_DEV, no session
constexpr int NO_MODULE_ERR = -29;    // module or entry points missing
constexpr int REMOTE_CAPS_ERR = -35;

// The transport error that a module's status message (kind 1) carries for a
// pad that went away: unplugged, or its link closed.
constexpr int PAD_GONE_TRANSPORT_ERR = padvocab::kPadGone;
// The detail of a module's status message of kind 1024 for a pad that was
// reset: acquisition goes on with a new context.
constexpr int PAD_RESET_DETAIL = -24;

// Device ids of the capability record.
constexpr int PAD_UNKNOWN_DEV = 0;

}  // namespace harvox::padaccess
