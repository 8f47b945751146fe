#include "foundation/net/pool_turns.h"

#include <gtest/gtest.h>

#include <string>

namespace de::quorvel::nubex {
namespace {

struct TurnsCase {
    const char* what;
    PoolTurns turns;
    bool broken;
};

// Counts a pool reaches, and counts that no sequence of its changes may.
TEST(PoolTurns, EachRuleIsBrokenOnlyByCountsBeyondIt)
{
    const TurnsCase cases[] = {
        // serving, blocking, owners, polling, spare, wakes, starting
        {"at rest", {0, 0, 0, 0, 0, 0, 0}, false},
        {"one waits in its readiness set", {1, 0, 1, 1, 0, 0, 0}, false},
        {"a spare woken beside the owners", {4, 2, 2, 1, 1, 1, 0}, false},
        {"all serve, some block", {16, 40, 16, 0, 0, 0, 0}, false},
        {"an owner that does not serve", {1, 2, 2, 0, 0, 0, 0}, true},
        {"a poller that owns no set", {2, 0, 1, 2, 0, 0, 0}, true},
        {"spares beyond the serving threads", {2, 0, 0, 0, 2, 1, 0}, true},
    };
    for (const TurnsCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.broken, c.turns.broken() != nullptr);
    }
}

}  // namespace
}  // namespace de::quorvel::nubex
