/*
 * Finds the user behind a request by the forwarder's port look-up, or, in requestUser alone, by
 * the connection's peer when there is no forwarder.
 */
#include "connector/api/request_user.h"

#include "connector/http/forwarder.h"
#include "platform/net/unix_endpoint.h"

AgreementTurns::User requestUser(const RequestContext& request)
{
    uint32_t user = 0;
    if (request.forwarder != nullptr) {
        if (request.forwarder->pageUser(request.localPort, request.peerPort, &user))
            return user;
        // A failed look-up ends here, without falling back to the connection's peer.
        return std::nullopt;
    }
    uid_t peer = 0;
    if (request.connection != nullptr && harvox::platform::peerUser(request.connection->pollDescriptor(), &peer))
        return static_cast<uint32_t>(peer);
    return std::nullopt;
}

SessionUser sessionUser(const RequestContext& request)
{
    SessionUser user;
    if (request.forwarder == nullptr)
        return user;
    // Set before the look-up, so a failed one still differs from having no forwarder.
    user.toldApart = true;
    uint32_t page = 0;
    if (request.forwarder->pageUser(request.localPort, request.peerPort, &page))
        user.user = page;
    return user;
}
