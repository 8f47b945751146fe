#pragma once
// Who gets a place at the front end's connection bound: each local user
// his share, so that another user can never make a page wait for a place,
// whatever his connections do, and can never close a page's connections
// while the page holds no more than its share.
//
// Every place counts toward its user's share, whatever its connection
// does. At the bound a user's share is the bound divided among the users
// who hold places (the newcomer counted), at least one.
// - A client of a user below his share is admitted at once, and the user
//   most over his share gives up a place: his oldest idle connection, else
//   his oldest receiving one, else his oldest busy one (which ends once its
//   request is answered). The places above the bound that this makes are a
//   reserve of at most the places below their users' shares.
// - A client of a user at his share takes the place of his own oldest idle
//   connection, else of his oldest receiving one, or is refused at once.
//   For him alone, the places of his own connections closed as they waited
//   (on their way out) count as free, up to kEndingPlaces; with that many
//   on their way out, his client is refused. A closed connection keeps its
//   descriptors until a thread ends it, which on a loaded machine takes a
//   while: a flood of his own clients, each closing another of his, would
//   otherwise take descriptors faster than they are given back.
// - A connection whose owner was not found counts as kUnknownUser, who
//   holds no share: at the bound his client gets no place but that of his
//   own idle or receiving connection, and his places are the first given
//   up for a known user's client. (A share for him would let
//   a user who can make his look-ups fail take every place; refusing him
//   even below the bound would turn the service away where the owner
//   look-up is missing.)
#include <cstddef>
#include <cstdint>

#include "foundation/net/admission_policy.h"

class UserShares : public de::quorvel::nubex::AdmissionPolicy {
public:
    // The user of a connection whose owner could not be found.
    static constexpr uint32_t kUnknownUser = UINT32_MAX;
    // A user's connections on their way out whose places count as free for
    // his own new clients, and the most of them that his clients make.
    static constexpr size_t kEndingPlaces = 16;

    // Looks at each holder once.
    de::quorvel::nubex::AdmissionDecision decide(uint32_t user,
                                                 const de::quorvel::nubex::AdmissionView& view) const override;
};
