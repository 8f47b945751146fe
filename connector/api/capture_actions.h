#pragma once
// "capture", "cancel" and "createSignature": running a capture on the
// selected device with the samples streamed back, ending it from another
// connection, and making a signature record of samples the page holds.
#include "connector/api/capture_server_impl.h"

// Streams its own chunked answer and returns null, or an error answer.
JsonValue* handleCapture(CaptureServer::Impl& server, const RequestContext& request,
                         const JsonValue& value);
JsonValue* handleCancel(CaptureServer::Impl& server, const RequestContext& request,
                        const JsonValue& value);
JsonValue* handleCreateSignature(CaptureServer::Impl& server, const RequestContext& request,
                                 const JsonValue& value);
