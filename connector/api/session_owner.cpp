#include "connector/api/session_owner.h"

#include <string>

#include "connector/api/request_user.h"
#include "connector/common/api_error.h"
#include "platform/sessions/pad_group.h"

namespace {

std::string describe(const SessionUser& user)
{
    return user.user ? "user " + std::to_string(*user.user) : std::string("an unknown user");
}

}  // namespace

JsonValue* refuseStart(CaptureServer::Impl& server, const SessionUser& user)
{
    if (!user.toldApart || (user.user && harvox::platform::userMayUsePads(*user.user)))
        return nullptr;
    // Nobody may start for a page whose user was not found: the rule would
    // not hold for whoever could make the look-up fail.
    const std::string rule = "only root and the members of the pad group \"" + harvox::platform::padGroupName() +
                             "\" may start a session";
    server.refusals.say("refused /capture/start of " + describe(user) + ": " + rule);
    return makeError(api_error::kNotPermitted, user.user ? rule : rule + "; the page's user is not known");
}

JsonValue* refuseOtherUser(CaptureServer::Impl& server, const RequestContext& request, const SessionState& session)
{
    const SessionUser user = sessionUser(request);
    if (user == session.owner)
        return nullptr;
    server.refusals.say("refused " + *request.path + " of " + describe(user) + ": the session belongs to " +
                        describe(session.owner));
    return makeError(api_error::kNotPermitted, "session belongs to another user");
}

JsonValue* sessionEnded(CaptureServer::Impl& server, const RequestContext& request)
{
    const SessionState session = server.getSessionState();
    JsonValue* refused = session.active ? refuseOtherUser(server, request, session) : nullptr;
    return refused != nullptr ? refused : makeError(api_error::kNoSession, "session not active");
}
