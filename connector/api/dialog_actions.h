#pragma once
// "PadEntryOptions" sets the session's dialog (and can answer it converted
// to JSON); "image" shows one picture on the selected device at once.
#include "connector/api/capture_server_impl.h"

JsonValue* handlePadEntryOptions(CaptureServer::Impl& server, const RequestContext& request,
                                 const JsonValue& value);
JsonValue* handleImage(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value);
