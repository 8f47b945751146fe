#pragma once
// Whom a request counts for where the users of the machine share a limit.
#include "connector/api/capture_server_impl.h"
#include "connector/session/agreement_turns.h"

// Over TCP the user that made the page's end of the connection, as its
// routing part knows it; over a pipe the user of the pipe's client (the
// service, for the pages that it relays); nullopt when neither is known.
AgreementTurns::User requestUser(const RequestContext& request);
