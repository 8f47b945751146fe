/*
 * Checks nextHandshake() against tables of changes and owesStopAccess() against a list of states.
 * A row holds a state, a step and the state that must follow, or nothing when the step must be
 * refused. One parameterised body runs the rows of three suites: the regular roads, late answers
 * and loss, and refusals. The rows are independent, since the state goes in as an argument and
 * comes back as a result.
 */
#include "paddriver/transport/channel/channel_handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using H = Handshake;
using S = HandshakeStep;

// One row of the tables. A new change in the handshake needs a row here with its result, and a
// forbidden one a row with std::nullopt.
struct Change {
    H from;
    S step;
    std::optional<H> to;  // none: refused
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Change. A failing row is then shown as state and step instead of raw bytes.
void PrintTo(const Change& change, std::ostream* out)
{
    *out << handshakeName(change.from) << " + " << handshakeStepName(change.step);
}

// Holds nothing: the row from GetParam() is the whole input of a test.
class HandshakeChange : public ::testing::TestWithParam<Change> {};

TEST_P(HandshakeChange, FollowsTheTable)
{
    const Change& change = GetParam();
    const std::optional<H> to = nextHandshake(change.from, change.step);
    // ASSERT rather than EXPECT, because the comparison below dereferences change.to. When only
    // one side has a value the test ends here, showing the state reached or "refused".
    ASSERT_EQ(to.has_value(), change.to.has_value()) << (to ? handshakeName(*to) : "refused");
    // For a refused row both sides are empty by now and nothing is left to compare.
    if (to) {
        // Compares names, so a failure reads as states and not as numbers. The row framing +
        // framingUnanswered, for example, passes when the result's name is that of agreed.
        EXPECT_STREQ(handshakeName(*to), handshakeName(*change.to));
    }
}

// Both roads to ready: a channel that keeps packets (NOP, START_ACCESS,
// STATUS) and a byte stream (FRAMING in between, asked again, answered or
// not), and the answers on the way.
INSTANTIATE_TEST_SUITE_P(Roads, HandshakeChange,
                         ::testing::Values(Change{H::closed, S::opened, H::reading},
                                           Change{H::reading, S::greeted, H::greeted},
                                           Change{H::greeted, S::accessAsked, H::accessAsked},
                                           Change{H::greeted, S::framingAsked, H::framing},
                                           Change{H::framing, S::framingAsked, H::framing},
                                           Change{H::framing, S::framingOn, H::agreed},
                                           Change{H::framing, S::framingUnanswered, H::agreed},
                                           Change{H::agreed, S::accessAsked, H::accessAsked},
                                           Change{H::accessAsked, S::accessOn, H::accessDone},
                                           Change{H::accessAsked, S::accessUnanswered, H::accessDone},
                                           Change{H::accessAsked, S::accessOff, H::refused},
                                           Change{H::accessAsked, S::accessUnsent, H::unsent},
                                           Change{H::accessDone, S::statusAsked, H::ready}));

// A FRAMING answer after its bound still counts (the client frames from it
// on) and changes nothing else; the read's end from every state, owing a
// STOP_ACCESS once it was asked.
INSTANTIATE_TEST_SUITE_P(LateAnswersAndLoss, HandshakeChange,
                         ::testing::Values(Change{H::agreed, S::framingOn, H::agreed},
                                           Change{H::accessAsked, S::framingOn, H::accessAsked},
                                           Change{H::ready, S::framingOn, H::ready},
                                           Change{H::closed, S::readEnded, H::lost},
                                           Change{H::framing, S::readEnded, H::lost},
                                           Change{H::unsent, S::readEnded, H::lost},
                                           Change{H::accessAsked, S::readEnded, H::lostOwing},
                                           Change{H::refused, S::readEnded, H::lostOwing},
                                           Change{H::ready, S::readEnded, H::lostOwing}));

// What the table does not have: answers to questions not asked or answered
// already, steps out of order, anything after the read ended.
INSTANTIATE_TEST_SUITE_P(Refused, HandshakeChange,
                         ::testing::Values(Change{H::reading, S::opened, std::nullopt},
                                           Change{H::closed, S::greeted, std::nullopt},
                                           Change{H::reading, S::accessAsked, std::nullopt},
                                           Change{H::framing, S::accessAsked, std::nullopt},
                                           Change{H::greeted, S::framingOn, std::nullopt},
                                           Change{H::agreed, S::framingUnanswered, std::nullopt},
                                           Change{H::agreed, S::accessOn, std::nullopt},
                                           Change{H::accessDone, S::accessOn, std::nullopt},
                                           Change{H::accessDone, S::accessOff, std::nullopt},
                                           Change{H::refused, S::statusAsked, std::nullopt},
                                           Change{H::accessAsked, S::statusAsked, std::nullopt},
                                           Change{H::ready, S::statusAsked, std::nullopt},
                                           Change{H::ready, S::accessAsked, std::nullopt},
                                           Change{H::unsent, S::framingOn, std::nullopt},
                                           Change{H::lost, S::accessAsked, std::nullopt},
                                           Change{H::lost, S::readEnded, std::nullopt},
                                           Change{H::lostOwing, S::statusAsked, std::nullopt},
                                           Change{H::lostOwing, S::framingOn, std::nullopt}));

// Walks twelve states and expects five of them to owe a STOP_ACCESS.
TEST(Handshake, AStopAccessIsOwedOnceStartAccessWasSent)
{
    // The states from the asking of START_ACCESS on, with refused and lostOwing among them. The
    // state unsent is left out: there the request never went out.
    const std::vector<H> owing = {H::accessAsked, H::accessDone, H::refused, H::ready, H::lostOwing};
    // Written out by hand, so a new state is tested only once it is added here, and to the list
    // above if it owes.
    for (const H state : {H::closed, H::reading, H::greeted, H::framing, H::agreed, H::accessAsked, H::unsent,
                          H::accessDone, H::refused, H::ready, H::lost, H::lostOwing}) {
        const bool owed = std::find(owing.begin(), owing.end(), state) != owing.end();
        // The name tells which state failed, as one loop covers them together.
        EXPECT_EQ(owesStopAccess(state), owed) << handshakeName(state);
    }
}

}  // namespace
