/*
 * Computes state changes of the access handshake and names states and steps for the trace.
 * nextAccess keeps no state of its own: the caller stores the result, and an empty result means
 * the step is refused and the old state stands.
 */
#include "vcclient/endpoint_access.h"

namespace zerr {

std::optional<EndpointAccess> nextAccess(EndpointAccess from, EndpointStep step)
{
    // Tested before the ended state is refused, so that ending twice still yields ended.
    if (step == EndpointStep::ended) {
        return EndpointAccess::ended;
    }
    if (from == EndpointAccess::ended) {
        return std::nullopt;
    }
    switch (step) {
    case EndpointStep::accessAsked:
        return EndpointAccess::started;
    case EndpointStep::accessFailed:
        return from == EndpointAccess::started ? std::optional<EndpointAccess>(EndpointAccess::idle) : std::nullopt;
    case EndpointStep::accessStopped:
        return EndpointAccess::idle;
    // Already answered above; listed so that the switch names every step.
    case EndpointStep::ended:
        break;
    }
    return std::nullopt;
}

const char* accessName(EndpointAccess state)
{
    switch (state) {
    case EndpointAccess::idle:
        return "idle";
    case EndpointAccess::started:
        return "started";
    case EndpointAccess::ended:
        return "ended";
    }
    return "?";
}

const char* accessStepName(EndpointStep step)
{
    switch (step) {
    case EndpointStep::accessAsked:
        return "accessAsked";
    case EndpointStep::accessFailed:
        return "accessFailed";
    case EndpointStep::accessStopped:
        return "accessStopped";
    case EndpointStep::ended:
        return "ended";
    }
    return "?";
}

}  // namespace zerr
