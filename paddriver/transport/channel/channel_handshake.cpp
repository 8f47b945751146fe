/*
 * A pure transition function over the handshake states, with no state of its own: the caller
 * passes the current state and a step, and stores the result if there is one. An empty result
 * means the step is refused and the state must stay. Two predicates group the states that share a
 * rule, and the name functions turn states and steps into log text.
 */
#include "paddriver/transport/channel/channel_handshake.h"

namespace {

// The unsent state is left out on purpose: its START_ACCESS never went out, so no STOP_ACCESS is
// owed for it.
bool accessAskedAlready(Handshake state)
{
    return state == Handshake::accessAsked || state == Handshake::accessDone || state == Handshake::refused ||
           state == Handshake::ready;
}

bool lost(Handshake state) { return state == Handshake::lost || state == Handshake::lostOwing; }

}  // namespace

std::optional<Handshake> nextHandshake(Handshake from, HandshakeStep step)
{
    // Comes before the switch so that it also refuses a second readEnded, which would otherwise
    // turn lostOwing into lost and drop the STOP_ACCESS still owed.
    if (lost(from)) {
        return std::nullopt;
    }
    switch (step) {
    case HandshakeStep::opened:
        return from == Handshake::closed ? std::optional<Handshake>(Handshake::reading) : std::nullopt;
    case HandshakeStep::greeted:
        return from == Handshake::reading ? std::optional<Handshake>(Handshake::greeted) : std::nullopt;
    case HandshakeStep::framingAsked:
        return from == Handshake::greeted || from == Handshake::framing ? std::optional<Handshake>(Handshake::framing)
                                                                         : std::nullopt;
    case HandshakeStep::framingOn:
        if (from == Handshake::framing) {
            return Handshake::agreed;
        }
        // A late answer returns the unchanged state rather than none, so the caller can tell it
        // from a refused step. For example, framing goes to agreed by framingUnanswered, and a
        // framingOn after that yields agreed again; from greeted, where nothing was asked, it is
        // refused.
        return from == Handshake::agreed || accessAskedAlready(from) ? std::optional<Handshake>(from) : std::nullopt;
    case HandshakeStep::framingUnanswered:
        return from == Handshake::framing ? std::optional<Handshake>(Handshake::agreed) : std::nullopt;
    case HandshakeStep::accessAsked:
        // From greeted directly when no framing was asked. While framing is still open the step is
        // refused, so that question has to be settled by an answer or its time-out first.
        return from == Handshake::greeted || from == Handshake::agreed
                   ? std::optional<Handshake>(Handshake::accessAsked)
                   : std::nullopt;
    case HandshakeStep::accessUnsent:
        return from == Handshake::accessAsked ? std::optional<Handshake>(Handshake::unsent) : std::nullopt;
    case HandshakeStep::accessOn:
    // Silence counts as consent here, and it is final: once in accessDone, a late accessOn or
    // accessOff is refused.
    case HandshakeStep::accessUnanswered:
        return from == Handshake::accessAsked ? std::optional<Handshake>(Handshake::accessDone) : std::nullopt;
    case HandshakeStep::accessOff:
        return from == Handshake::accessAsked ? std::optional<Handshake>(Handshake::refused) : std::nullopt;
    case HandshakeStep::statusAsked:
        return from == Handshake::accessDone ? std::optional<Handshake>(Handshake::ready) : std::nullopt;
    case HandshakeStep::readEnded:
        // The debt is recorded in the state itself, since the earlier state is gone afterwards:
        // ready becomes lostOwing, while agreed or unsent becomes lost.
        return accessAskedAlready(from) ? Handshake::lostOwing : Handshake::lost;
    }
    return std::nullopt;
}

bool owesStopAccess(Handshake state) { return accessAskedAlready(state) || state == Handshake::lostOwing; }

const char* handshakeName(Handshake state)
{
    switch (state) {
    case Handshake::closed:
        return "closed";
    case Handshake::reading:
        return "reading";
    case Handshake::greeted:
        return "greeted";
    case Handshake::framing:
        return "framing";
    case Handshake::agreed:
        return "agreed";
    case Handshake::accessAsked:
        return "accessAsked";
    case Handshake::unsent:
        return "unsent";
    case Handshake::accessDone:
        return "accessDone";
    case Handshake::refused:
        return "refused";
    case Handshake::ready:
        return "ready";
    case Handshake::lost:
        return "lost";
    case Handshake::lostOwing:
        return "lostOwing";
    }
    // Reached only for a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new state lacks its name.
    return "?";
}

const char* handshakeStepName(HandshakeStep step)
{
    switch (step) {
    case HandshakeStep::opened:
        return "opened";
    case HandshakeStep::greeted:
        return "greeted";
    case HandshakeStep::framingAsked:
        return "framingAsked";
    case HandshakeStep::framingOn:
        return "framingOn";
    case HandshakeStep::framingUnanswered:
        return "framingUnanswered";
    case HandshakeStep::accessAsked:
        return "accessAsked";
    case HandshakeStep::accessUnsent:
        return "accessUnsent";
    case HandshakeStep::accessOn:
        return "accessOn";
    case HandshakeStep::accessOff:
        return "accessOff";
    case HandshakeStep::accessUnanswered:
        return "accessUnanswered";
    case HandshakeStep::statusAsked:
        return "statusAsked";
    case HandshakeStep::readEnded:
        return "readEnded";
    }
    return "?";
}
