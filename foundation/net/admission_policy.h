#pragma once
// Who gets a place at a server's connection bound: the server's owner
// decides (its policy), the server carries the decision out.
//
// Below the bound every client is admitted, and no policy is asked. At the
// bound the server asks its policy about each new client, handing it a
// read-only view of the places: per user, how many he holds and whether
// any of his open connections is idle, receiving or busy. The policy
// admits the client, refuses him, or admits him in the place of one of a
// user's connections: the server closes that user's oldest connection of
// the kinds allowed (idle ones first, then receiving, then busy), whose
// place counts until its thread ends. A server with no policy refuses
// every client at the bound.
//
// A connection's exact state belongs to the server; the policy sees it
// only as one of three kinds:
//   idle       waits for a request with none of it in (with a thread or
//              without one);
//   receiving  a request of it is coming in;
//   busy       its request is served, or its answer written.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace de::quorvel::nubex {

// One user's places at the bound, as a policy sees them.
struct PlaceHolder {
    uint32_t user = 0;
    // Places he holds, whatever their connections do: a closed connection's
    // too, until its thread ends.
    size_t places = 0;
    // Of them, his connections closed as they waited, on their way out.
    size_t closing = 0;
    // Whether he has an open connection of each kind.
    bool idle = false;
    bool receiving = false;
    bool busy = false;
};

// The places at the bound: valid for one decision only.
class AdmissionView {
public:
    // The bound the places were counted against.
    virtual size_t bound() const = 0;
    // Each user who holds a place, once, in the order of their numbers.
    virtual void forEachHolder(const std::function<void(const PlaceHolder&)>& visit) const = 0;

protected:
    ~AdmissionView() = default;
};

struct AdmissionDecision {
    enum class Kind { admit, refuse, inPlaceOf };
    // The kinds of connections that may give up their place, as bits.
    static constexpr unsigned kIdle = 1;
    static constexpr unsigned kReceiving = 2;
    static constexpr unsigned kBusy = 4;

    static AdmissionDecision admit() { return {Kind::admit, 0, 0}; }
    static AdmissionDecision refuse() { return {Kind::refuse, 0, 0}; }
    // Admitted in the place of the user's oldest open connection of the
    // kinds; refused when he has none.
    static AdmissionDecision inPlaceOf(uint32_t user, unsigned kinds) { return {Kind::inPlaceOf, user, kinds}; }

    bool operator==(const AdmissionDecision& other) const
    {
        return kind == other.kind && user == other.user && kinds == other.kinds;
    }

    Kind kind;
    uint32_t user;   // inPlaceOf: whose connection gives up its place
    unsigned kinds;  // inPlaceOf: which of his connections may
};

class AdmissionPolicy {
public:
    virtual ~AdmissionPolicy() = default;
    // The new client of the user at the bound. Called on an accepting
    // thread under the lock of the places: decides from the view alone, at
    // once, and takes no lock.
    virtual AdmissionDecision decide(uint32_t user, const AdmissionView& view) const = 0;
};

}  // namespace de::quorvel::nubex
