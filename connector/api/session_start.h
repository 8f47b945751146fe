#pragma once
// The key set-up of an encrypted session, for "/capture/start" after the
// "encrypt" and "encode" members were read, before it takes the session
// lock: it depends on the request alone. A key agreement runs in one of the
// turns of the request's user (AgreementTurns), which the start waits for
// holding no lock of the server (ActionTurn).
#include <string>

#include "connector/api/capture_server_impl.h"
#include "connector/session/session_key.h"

// The members of a key agreement: "g", and "p" and "A" as bytes.
struct AgreementMembers {
    unsigned long generator = 0;
    std::string prime;
    std::string peerValue;
};

// Reads the members: null on success, else the error answer (code 1).
JsonValue* readAgreementMembers(const JsonValue& request, AgreementMembers* members);

// The key agreement, in a turn of the request's user: both keys are
// derived from the shared secret, and *publicValue receives the server's
// public value as lower-case hex digits. Null on success, else the error
// answer (code 7).
JsonValue* agreeSessionKeys(CaptureServer::Impl& server, const AgreementMembers& members, const std::string& encoding,
                            SessionKey* requestKey, SessionKey* responseKey, std::string* publicValue);

// The answer to a start that had no turn within kAgreementTurnWait (code 7).
JsonValue* noAgreementTurn();
