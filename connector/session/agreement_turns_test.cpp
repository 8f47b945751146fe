// Turns per user: a user at his limit waits (and gives up after the longest
// wait), while other users, and the users not known, have their own.
#include "connector/session/agreement_turns.h"

#include <gtest/gtest.h>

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

}  // namespace
