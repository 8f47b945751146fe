#include "connector/hosting/connection_bound.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectionBound, TheConfiguredBoundWithinWhatTheDescriptorLimitCarries)
{
    const struct {
        size_t configured, limit, bound;
        bool lowered;
    } table[] = {
        // Not set: what the limit carries, at most kMostConnections.
        {0, 1024, 240, false},
        {0, 1048576, kMostConnections, false},
        {0, 0, kMostConnections, false},
        {0, 10, 1, false},
        // Set: as it is while the limit carries it, else lowered.
        {100, 1024, 100, false},
        {240, 1024, 240, false},
        {241, 1024, 240, true},
        {20000, 1048576, 20000, false},
        {99999, 0, 99999, false},
        {2, 10, 1, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::to_string(row.configured) + " at " + std::to_string(row.limit));
        std::string lowered;
        EXPECT_EQ(row.bound, connectionBound(row.configured, row.limit, &lowered));
        EXPECT_EQ(row.lowered, !lowered.empty()) << lowered;
    }
}

}  // namespace
