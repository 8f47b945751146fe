#pragma once
// The key set-up of an encrypted session, called by "/capture/start" under
// the session lock.
#include <string>

#include "connector/capture_server_impl.h"

// Initialises both session keys, for the dummy mode or by the key agreement
// of the request; *publicValue receives the server's public value as hex
// digits (empty in dummy mode). Null on success, else the error answer.
JsonValue* startSessionEncryption(CaptureServer::Impl& server, const JsonValue& request, bool dummy,
                                  const std::string& encoding, std::string* publicValue);
