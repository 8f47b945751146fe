#pragma once
// "capture", "cancel" and "createSignature": running a capture on the
// selected device with the samples streamed back, ending it from another
// connection, and making a signature record of samples the page holds.
#include "connector/api/capture_server_impl.h"

// Returns the error answer of a request refused before its capture began;
// else writes the capture's answer itself (its chunked stream, or the error
// answer of a capture whose stream had not begun) and returns null.
JsonValue* handleCapture(CaptureServer::Impl& server, const RequestContext& request,
                         const JsonValue& value);
JsonValue* handleCancel(CaptureServer::Impl& server, const RequestContext& request,
                        const JsonValue& value);
JsonValue* handleCreateSignature(CaptureServer::Impl& server, const RequestContext& request,
                                 const JsonValue& value);
