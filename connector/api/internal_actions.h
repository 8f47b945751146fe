#pragma once
// "/capture/internal": what the service asks a session worker over its
// pipe. "findWindows" counts the top-level windows whose title carries the
// page's marker ":hx:<nonce>:", so the service learns which session shows
// the page.
#include <string>

#include "connector/api/capture_server_impl.h"

// Refuses TCP clients ("access denied"); dispatches on the action.
JsonValue* handleInternal(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value);

// {"findWindows":{"count":n}}, or error 1 for a bad nonce, 5 when the
// windows cannot be listed.
JsonValue* handleFindWindows(const JsonValue& value);

// Adds one to *count when the window title, as far as a 512-unit title
// buffer holds it, contains the pattern.
void countMarkedWindow(const std::u16string& title, const std::u16string& pattern, unsigned* count);
