#include "connector/hosting/user_shares.h"

#include <algorithm>
#include <functional>

using de::quorvel::nubex::AdmissionDecision;
using de::quorvel::nubex::AdmissionView;
using de::quorvel::nubex::PlaceHolder;

namespace {

// What one look at the holders finds for a newcomer of the user.
struct Look {
    explicit Look(uint32_t newcomer) : user(newcomer) {}

    void operator()(const PlaceHolder& holder)
    {
        if (holder.user != UserShares::kUnknownUser)
            ++holders;
        if (holder.user == user) {
            own = holder;
            return;
        }
        const size_t places = holder.user == UserShares::kUnknownUser ? SIZE_MAX : holder.places;
        if ((holder.idle || holder.receiving || holder.busy) && (!found || places > giverPlaces)) {
            found = true;
            giver = holder.user;
            giverPlaces = places;
        }
    }

    const uint32_t user;
    size_t holders = 0;  // known users who hold places
    PlaceHolder own;     // the newcomer's user's places
    // Another user with a connection open to give up, the one most over
    // (the unknown user over all): his number and places.
    bool found = false;
    uint32_t giver = 0;
    size_t giverPlaces = 0;
};

}  // namespace

AdmissionDecision UserShares::decide(uint32_t user, const AdmissionView& view) const
{
    Look look(user);
    view.forEachHolder(std::ref(look));
    const PlaceHolder& own = look.own;
    const size_t holders = look.holders + (own.places == 0 ? 1 : 0);
    const size_t share = user == kUnknownUser ? 0 : std::max<size_t>(view.bound() / holders, 1);
    // His own connections closed as they waited are on their way out: for
    // him, their places count as free (a few of them).
    const size_t ending = std::min({own.closing, kEndingPlaces, own.places});
    if (own.places - ending >= share) {
        // His own idle connection, or one whose request is coming in (or
        // whose client closed as it was reported): his share, his choice;
        // unless as many of his as count as free are still on their way out.
        if ((own.idle || own.receiving) && own.closing < kEndingPlaces)
            return AdmissionDecision::inPlaceOf(user, AdmissionDecision::kIdle | AdmissionDecision::kReceiving);
        return AdmissionDecision::refuse();
    }
    if (look.found && look.giverPlaces > share)
        return AdmissionDecision::inPlaceOf(
            look.giver, AdmissionDecision::kIdle | AdmissionDecision::kReceiving | AdmissionDecision::kBusy);
    return AdmissionDecision::admit();
}
