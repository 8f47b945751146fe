#pragma once
// Who may start a session and whose requests a session serves. Only root
// and the members of the pad group may start one, as only they may take the
// pads' locks; a start by one of them still ends the session in progress,
// whoever's it is. A session serves the actions and the stop of the user who
// started it alone, from any of his pages. Each refusal is logged, every
// line at most once a second with the count of its repeats.
#include "connector/api/capture_server_impl.h"

// Null when the user may start a session, else the error answer.
JsonValue* refuseStart(CaptureServer::Impl& server, const SessionUser& user);

// Null when the active session is the request's user's, else the error
// answer.
JsonValue* refuseOtherUser(CaptureServer::Impl& server, const RequestContext& request, const SessionState& session);
