#pragma once
// The encryption of a "/capture" exchange in an encrypted session: the body
// is decrypted before it is parsed, and the answer's crypt state goes to the
// request's ApiHttpServer, which encrypts the answer (or every chunk of a
// streamed capture) with it.
#include <vector>

#include "connector/common/json_helpers.h"
#include "connector/session/session_key.h"

class ApiHttpServer;

// Null on success, else error 1 "cannot start encryption" or "cannot
// decrypt request body". The keys come from one copy of the session state.
JsonValue* decryptRequestBody(const SessionKey& requestKey, const SessionKey& responseKey,
                              ApiHttpServer& api, std::vector<unsigned char>& body);
