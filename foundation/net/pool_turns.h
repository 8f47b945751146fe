#pragma once
// What the serving threads of a ServerThreadPool are doing, counted under
// its loop lock, and the rules the counts keep between two changes.
#include <cstddef>

namespace de::quorvel::nubex {

struct PoolTurns {
    size_t serving = 0;    // serving threads started or running, not in blocking work
    size_t blocking = 0;   // serving threads in blocking work
    size_t polling = 0;    // threads started for or waiting in the readiness set
    size_t spare = 0;      // serving threads waiting for work, not yet woken
    size_t wakes = 0;      // spares woken, not yet back from the wait
    size_t pollTurns = 0;  // turns in the readiness set (counted) for woken spares

    // The first rule the counts break, or null.
    const char* broken() const
    {
        if (polling > serving) {
            return "more threads wait in the readiness set than serve";
        }
        if (spare + wakes > serving) {
            return "more spares than serving threads";
        }
        if (pollTurns > polling) {
            return "more turns in the readiness set than threads counted there";
        }
        return nullptr;
    }
};

}  // namespace de::quorvel::nubex
