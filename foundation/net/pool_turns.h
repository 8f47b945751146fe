#pragma once
// What the serving threads of a ServerThreadPool are doing, counted under
// its loop lock, and the rules the counts keep between two changes.
#include <cstddef>

namespace de::quorvel::nubex {

struct PoolTurns {
    size_t serving = 0;  // serving threads started or running, not in blocking work
    size_t blocking = 0; // serving threads in blocking work
    size_t owners = 0;   // serving threads that own a readiness set
    size_t polling = 0;  // threads waiting in their readiness set
    size_t spare = 0;    // serving threads waiting for work, not yet woken
    size_t wakes = 0;    // spares woken, not yet back from the wait
    size_t starting = 0; // serving threads being started, not yet listed in the pool

    // Serving threads to be started (launched under no lock, counted at
    // once: nobody starts another for the same work meanwhile).
    void launch(size_t count)
    {
        serving += count;
        starting += count;
    }

    // The first rule the counts break, or null.
    const char* broken() const
    {
        if (owners > serving) {
            return "more threads own a readiness set than serve";
        }
        if (polling > owners) {
            return "more threads wait in a readiness set than own one";
        }
        if (spare + wakes > serving) {
            return "more spares than serving threads";
        }
        return nullptr;
    }
};

}  // namespace de::quorvel::nubex
