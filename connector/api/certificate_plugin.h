#pragma once
// The "getCertificate" action of "/capture/plugin": runs the configured
// certificate-provider program with the page's request and answers with
// what it returns, in the "json" or the "kv" (key=value lines) exchange.
#include <string>

#include "connector/api/capture_server_impl.h"

// Error 100 with the failing step's message, else the program's answer
// {"getCertificate":...} or {"error":...}.
JsonValue* handleGetCertificate(CaptureServer::Impl& server, const RequestContext& request,
                                const JsonValue& value);

// The request object as "kv" lines; null, or a constant error message.
const char* writeKeyValueRequest(const JsonValue* request, std::string* text);

// Adds the members of a "kv" answer to the object; null, or a constant
// error message.
const char* parseKeyValueReply(const std::string& text, JsonValue* object);
