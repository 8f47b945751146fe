#pragma once
// "enumerate", "select" and "deselect": listing the capture devices and
// choosing the one device of the session.
#include "connector/api/capture_server_impl.h"

JsonValue* handleEnumerate(CaptureServer::Impl& server, const RequestContext& request,
                           const JsonValue& value);
JsonValue* handleSelect(CaptureServer::Impl& server, const RequestContext& request,
                        const JsonValue& value);
JsonValue* handleDeselect(CaptureServer::Impl& server, const RequestContext& request,
                          const JsonValue& value);
