// "/capture/start" and "/capture/stop".
#include <memory>

#include "connector/api/capture_server_impl.h"
#include "connector/api/request_user.h"
#include "connector/api/session_owner.h"
#include "connector/api/session_start.h"
#include "connector/common/api_error.h"

namespace {

// The start's members and, for an encrypted session, its keys: everything
// that depends on the request alone. A page's group can take its check
// seconds, and a turn for it may have to be waited for, so this runs before
// the start ends other sessions and without the session lock. Null on
// success, else the error answer.
JsonValue* prepareStart(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value,
                        SessionState* state, std::string* publicValue)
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
    if (JsonValue* error = startSessionEncryption(server, request, value, dummy, state->encoding,
                                                  &state->requestKey, &state->responseKey, publicValue))
        return error;
    state->encrypted = true;
    state->dummyEncryption = dummy;
    return nullptr;
}

// {"start":{"version":[1,0]}}, with "B" (the service's public value) for
// an encrypted session.
JsonValue* startAnswer(const std::string& publicValue)
{
    std::unique_ptr<JsonValue> start(JsonValue::newObject());
    JsonValue* version = JsonValue::newArray();
    jsonSetMember(start.get(), "version", version);
    jsonAppend(version, JsonValue::newInteger(1));
    jsonAppend(version, JsonValue::newInteger(0));
    if (!publicValue.empty())
        jsonSetString(start.get(), "B", publicValue);
    std::unique_ptr<JsonValue> answer(JsonValue::newObject());
    jsonSetMember(answer.get(), "start", start.release());
    return answer.release();
}

}  // namespace

JsonValue* handleStart(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value,
                       LockedAction* locked)
{
    SessionState state;
    state.owner = sessionUser(request);
    // A refused start ends nothing.
    if (JsonValue* refused = refuseStart(server, state.owner))
        return refused;
    std::string publicValue;
    std::unique_ptr<JsonValue> error(prepareStart(server, request, value, &state, &publicValue));
    const bool began = error == nullptr;
    // The answer is made before the lock is taken, which is held only while
    // the session changes; the action, run once, hands it over.
    auto answer = std::make_shared<std::unique_ptr<JsonValue>>(began ? std::unique_ptr<JsonValue>(startAnswer(publicValue))
                                                                     : std::move(error));
    // A start ends the session before it, also one that fails.
    locked->ahead = true;
    locked->run = [&server, state, began, answer]() -> JsonValue* {
        server.clearSession();
        if (began)
            server.beginSession(state);
        return answer->release();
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
