// Turns per user: a user at his limit waits (and gives up after the longest
// wait), while other users, and the users not known, have their own. A
// start that waits with no thread is told when its turn comes, in the order
// the user's starts came, or when its wait has lasted too long.
#include "connector/session/agreement_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/testing/wait_until.h"

namespace {

TEST(AgreementTurns, AUserAtHisLimitWaitsAndOthersDoNot)
{
    AgreementTurns turns(2, std::chrono::milliseconds(50));
    const AgreementTurns::Turn first = turns.take(1000u);
    const AgreementTurns::Turn second = turns.take(1000u);
    ASSERT_TRUE(first && second);
    // Other users, and those not known (who share one limit), have turns.
    EXPECT_TRUE(turns.take(0u));
    const AgreementTurns::Turn unknown = turns.take(std::nullopt);
    EXPECT_TRUE(unknown);
    EXPECT_TRUE(turns.take(std::nullopt));
    // The user's third gives up after the longest wait.
    EXPECT_FALSE(turns.take(1000u));
}

// Waiters without a thread: each told once, by name, in the order told.
class Told {
public:
    AgreementTurns::Waiter waiter(const std::string& name, bool takes = true)
    {
        return AgreementTurns::Waiter([this, name, takes] {
            mNames.push_back(name);
            return takes;
        });
    }
    std::vector<std::string> names() const { return mNames; }

private:
    std::vector<std::string> mNames;
};

TEST(AgreementTurns, WaitersWithNoThreadGetTheUsersTurnsInTheOrderTheyCame)
{
    AgreementTurns turns(1, harvox::testing::kWaitBound * 4);
    Told told;
    AgreementTurns::Waiter first = told.waiter("first");
    ASSERT_TRUE(turns.takeOrQueue(1000u, first));
    AgreementTurns::Waiter second = told.waiter("second");
    AgreementTurns::Waiter gone = told.waiter("gone");
    AgreementTurns::Waiter declining = told.waiter("declining", false);
    AgreementTurns::Waiter third = told.waiter("third");
    for (AgreementTurns::Waiter* waiter : {&second, &gone, &declining, &third})
        ASSERT_FALSE(turns.takeOrQueue(1000u, *waiter));
    // Another user's turn is free all the while.
    AgreementTurns::Waiter other = told.waiter("other");
    ASSERT_TRUE(turns.takeOrQueue(0u, other));
    turns.withdraw(other);
    turns.withdraw(gone);
    EXPECT_TRUE(told.names().empty());

    {
        const AgreementTurns::Turn turn = turns.takeDecided(first);
        ASSERT_TRUE(turn);
    }
    EXPECT_EQ(std::vector<std::string>{"second"}, told.names());
    // A turn given and never taken passes on: the waiter that declines
    // holds none, and the next in turn gets it.
    turns.withdraw(second);
    EXPECT_EQ((std::vector<std::string>{"second", "declining", "third"}), told.names());
    {
        const AgreementTurns::Turn turn = turns.takeDecided(third);
        EXPECT_TRUE(turn);
    }
    // All turns given back: a newcomer takes one at once.
    AgreementTurns::Waiter later = told.waiter("later");
    EXPECT_TRUE(turns.takeOrQueue(1000u, later));
    turns.withdraw(later);
}

TEST(AgreementTurns, AWaitWithNoThreadIsRefusedOnceItHasLastedTooLong)
{
    AgreementTurns turns(1, std::chrono::milliseconds(50));
    const AgreementTurns::Turn held = turns.take(1000u);
    ASSERT_TRUE(held);
    // Told on the timer's thread.
    std::atomic<int> told{0};
    const auto waiter = [&told] {
        return AgreementTurns::Waiter([&told] {
            ++told;
            return true;
        });
    };
    AgreementTurns::Waiter late = waiter();
    ASSERT_FALSE(turns.takeOrQueue(1000u, late));
    // Told by the turns' own timer: nobody waits for it here.
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return told.load() == 1; }));
    EXPECT_FALSE(turns.takeDecided(late));
    // The held turn is still the user's: the next waits too, and its wait
    // ends as long after it came.
    AgreementTurns::Waiter next = waiter();
    ASSERT_FALSE(turns.takeOrQueue(1000u, next));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return told.load() == 2; }));
    EXPECT_FALSE(turns.takeDecided(next));
}

}  // namespace
