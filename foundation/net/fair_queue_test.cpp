#include "foundation/net/fair_queue.h"

#include <gtest/gtest.h>

#include <vector>

using de::quorvel::nubex::FairQueue;

namespace {

std::vector<int> takeAll(FairQueue<int>& queue)
{
    std::vector<int> taken;
    while (!queue.empty()) {
        taken.push_back(queue.take());
    }
    return taken;
}

}  // namespace

// One user's many items delay another's by one take at most, whichever came
// first, and each user's items keep their order.
TEST(FairQueue, UsersTakeTurns)
{
    FairQueue<int> queue;
    for (int item = 1; item <= 5; ++item) {
        queue.push(65534, item);
    }
    queue.push(0, 100);
    queue.push(1000, 200);
    queue.push(1000, 201);
    EXPECT_EQ(queue.size(), 8u);
    EXPECT_EQ(takeAll(queue), (std::vector<int>{100, 200, 1, 201, 2, 3, 4, 5}));
    EXPECT_EQ(queue.size(), 0u);
}

// Turns go on from the last user served, also across pushes: a user who
// comes back after the queue ran empty waits for those after the last one.
TEST(FairQueue, TurnsGoOnAfterTheLastUserServed)
{
    FairQueue<int> queue;
    queue.push(65534, 1);
    queue.push(65534, 2);
    EXPECT_EQ(queue.take(), 1);
    queue.push(0, 100);
    queue.push(70000, 300);
    EXPECT_EQ(takeAll(queue), (std::vector<int>{300, 100, 2}));
    // Users' queues that ran empty are kept for others: none mixes with
    // another user's items.
    queue.push(5, 7);
    queue.push(6, 8);
    queue.push(5, 9);
    EXPECT_EQ(takeAll(queue), (std::vector<int>{7, 8, 9}));
    queue.push(5, 7);
    queue.clear();
    EXPECT_TRUE(queue.empty());
}
