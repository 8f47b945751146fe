// "/capture/start" and "/capture/stop".
#include <memory>
#include <string>
#include <utility>

#include "connector/api/capture_server_impl.h"
#include "connector/api/request_user.h"
#include "connector/api/session_owner.h"
#include "connector/api/session_start.h"
#include "connector/common/api_error.h"
#include "foundation/json/json_tree_builder.h"

namespace {

// What a start makes before it takes the session lock, and what it answers.
struct PreparedStart {
    SessionState state;
    bool began = false;
    std::unique_ptr<JsonValue> answer;
};

// The start's members and, for an encrypted session without a key
// agreement, its keys: everything that depends on the request alone, so
// this runs before the start ends other sessions and without the session
// lock. *agrees is set for a key agreement, which is still to run (its
// members are checked here). Null on success, else the error answer.
JsonValue* prepareStart(CaptureServer::Impl& server, const JsonValue& value, SessionState* state, bool* agrees)
{
    const JsonValue* encrypt = jsonFindMember(&value, "encrypt");
    bool dummy = false;
    bool encrypted = false;
    if (encrypt != nullptr) {
        if (encrypt->getType() == kJsonBoolean)
            encrypted = encrypt->getBoolean();
        else if (encrypt->getType() == kJsonString && encrypt->getString() == "dummy")
            encrypted = dummy = true;
        else
            return makeError(api_error::kBadRequest, "invalid \"encrypt\"");
    }
    if (!encrypted)
        return nullptr;
    state->encoding = "binary";
    const JsonValue* encode = jsonFindMember(&value, "encode");
    if (encode != nullptr) {
        if (encode->getType() != kJsonString ||
            (encode->getString() != "binary" && encode->getString() != "Base16" &&
             encode->getString() != "Base64"))
            return makeError(api_error::kBadRequest, "invalid \"encode\"");
        state->encoding = encode->getString();
    }
    state->encrypted = true;
    state->dummyEncryption = dummy;
    if (dummy) {
        state->requestKey = SessionKey(server.logger);
        state->requestKey.setDummy(state->encoding, false);
        state->responseKey = SessionKey(server.logger);
        state->responseKey.setDummy(state->encoding, true);
        return nullptr;
    }
    *agrees = true;
    AgreementMembers members;
    return readAgreementMembers(value, &members);
}

// {"start":{"version":[1,0]}}, with "B" (the service's public value) for
// an encrypted session. Made in one arena: every start makes it.
JsonValue* startAnswer(const std::string& publicValue)
{
    de::quorvel::nubex::JsonTreeBuilder tree;
    std::unique_ptr<JsonValue> answer(tree.newObject());
    JsonValue* start = tree.newObject();
    answer->appendNameAndValue(tree.newString("start"), start);
    JsonValue* version = tree.newArray();
    start->appendNameAndValue(tree.newString("version"), version);
    version->appendValue(tree.newInteger(1));
    version->appendValue(tree.newInteger(0));
    if (!publicValue.empty()) {
        std::unique_ptr<JsonValue> value(tree.newString(publicValue));
        start->appendNameAndValue(tree.newString("B"), value.release());
    }
    return tree.finish(answer.release());
}

}  // namespace

JsonValue* handleStart(CaptureServer::Impl& server, const RequestContext& request,
                       const std::shared_ptr<const JsonValue>& value, LockedAction* locked)
{
    const auto start = std::make_shared<PreparedStart>();
    start->state.owner = sessionUser(request);
    // A refused start ends nothing.
    if (JsonValue* refused = refuseStart(server, start->state.owner))
        return refused;
    bool agrees = false;
    start->answer.reset(prepareStart(server, *value, &start->state, &agrees));
    // The answer is made before the lock is taken, which is held only while
    // the session changes; the action, run once, hands it over.
    if (!start->answer && agrees) {
        locked->agreementUser = requestUser(request);
        // The request is kept, counted toward its user's budget, while it
        // waits for a turn; its members are read from it in the turn.
        locked->agree = [&server, start, value](bool turn) {
            if (!turn) {
                start->answer.reset(noAgreementTurn());
                return;
            }
            SessionState& state = start->state;
            AgreementMembers members;
            std::string publicValue;
            start->answer.reset(readAgreementMembers(*value, &members));
            if (!start->answer)
                start->answer.reset(agreeSessionKeys(server, members, state.encoding, &state.requestKey,
                                                     &state.responseKey, &publicValue));
            if (!start->answer) {
                start->began = true;
                start->answer.reset(startAnswer(publicValue));
            }
        };
    } else if (!start->answer) {
        start->began = true;
        start->answer.reset(startAnswer(std::string()));
    }
    // A start ends the session before it, also one that fails.
    locked->ahead = true;
    locked->run = [&server, start]() -> JsonValue* {
        if (start->began)
            server.beginSession(std::move(start->state));
        else
            server.clearSession();
        return start->answer.release();
    };
    return nullptr;
}

JsonValue* handleStop(CaptureServer::Impl& server, const RequestContext& request, const JsonValue&,
                      LockedAction* locked)
{
    // Only the session's user ends it; without a session there is nothing
    // to end. A start that comes between this look and the stop is ended
    // too; it can only be one by a user who may take the session from the
    // stop's user (who started the session seen here) anyway.
    const SessionState session = server.getSessionState();
    if (!session.active)
        return JsonValue::newObject();
    if (JsonValue* refused = refuseOtherUser(server, request, session))
        return refused;
    locked->ahead = true;
    locked->run = [&server] {
        server.clearSession();
        return JsonValue::newObject();
    };
    return nullptr;
}
