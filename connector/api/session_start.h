#pragma once
// The key set-up of an encrypted session, called by "/capture/start" after
// the "encrypt" and "encode" members were read, before it takes the session
// lock: it depends on the request alone.
#include <string>

#include "connector/api/capture_server_impl.h"
#include "connector/session/session_key.h"

// Dummy mode: both keys frame the bodies without a cipher. Else the key
// agreement with the request's "g", "p" and "A", in one of the turns of the
// request's user (waiting for it holds no lock of the server): both keys
// are derived from the shared secret, and *publicValue receives the
// server's public value as lower-case hex digits. Null on success, else the
// error answer (code 1 for a bad member, 7 for a failed cryptographic step
// or no turn within kAgreementTurnWait).
JsonValue* startSessionEncryption(CaptureServer::Impl& server, const RequestContext& context,
                                  const JsonValue& request, bool dummy, const std::string& encoding,
                                  SessionKey* requestKey, SessionKey* responseKey, std::string* publicValue);
