#pragma once
// Whom a request counts for where the users of the machine share a limit,
// and whose it is where the session is concerned.
#include <cstdint>
#include <optional>

#include "connector/api/capture_server_impl.h"
#include "connector/session/agreement_turns.h"

// Over TCP the user that made the page's end of the connection, as its
// routing part knows it; over a pipe the user of the pipe's client (the
// service, for the pages that it relays); nullopt when neither is known.
AgreementTurns::User requestUser(const RequestContext& request);

// The session's users are told apart only over TCP from the front end,
// whose owner look-up finds the user that made the page's end of the
// connection (the users of the front end's shares). A pipe's clients are
// not: a session worker admits only its own session's user and root (the
// service, relaying that user's pages). Nor are the clients of a server
// without routing.
SessionUser sessionUser(const RequestContext& request);
