/*
 * Checks nextAccess against a list of changes, one test per entry. Each entry gives a state, a
 * step and the expected result, and the two instantiations feed the same test body: one with the
 * changes that are accepted, one with those that are refused. Together they cover all 12 pairs of
 * three states and four steps, so a new state or step needs new entries here.
 */
#include "vcclient/endpoint_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace zerr {
namespace {

using A = EndpointAccess;
using S = EndpointStep;

struct Change {
    A from;
    S step;
    std::optional<A> to;  // none: refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Change;
// a failure then shows "idle + accessFailed" instead of raw bytes.
void PrintTo(const Change& change, std::ostream* out)
{
    *out << accessName(change.from) << " + " << accessStepName(change.step);
}

class AccessChange : public ::testing::TestWithParam<Change> {};

TEST_P(AccessChange, FollowsTheTable)
{
    const Change& change = GetParam();
    const std::optional<A> to = nextAccess(change.from, change.step);
    // Has to be an ASSERT: it ends the test on a mismatch, so change.to surely holds a value when
    // it is dereferenced below.
    ASSERT_EQ(to.has_value(), change.to.has_value()) << (to ? accessName(*to) : "refused");
    if (to) {
        // The names differ for each state, so comparing them is as strict as comparing the values
        // and reads better on failure.
        EXPECT_STREQ(accessName(*to), accessName(*change.to));
    }
}

// START_ACCESS (again, or failing), STOP_ACCESS (also without access), and
// the endpoint's end from every state.
INSTANTIATE_TEST_SUITE_P(Table, AccessChange,
                         ::testing::Values(Change{A::idle, S::accessAsked, A::started},
                                           Change{A::started, S::accessAsked, A::started},
                                           Change{A::started, S::accessFailed, A::idle},
                                           Change{A::started, S::accessStopped, A::idle},
                                           Change{A::idle, S::accessStopped, A::idle},
                                           Change{A::idle, S::ended, A::ended},
                                           Change{A::started, S::ended, A::ended},
                                           Change{A::ended, S::ended, A::ended}));

// Nothing starts or stops after the end; a failure needs a start.
INSTANTIATE_TEST_SUITE_P(Refused, AccessChange,
                         ::testing::Values(Change{A::ended, S::accessAsked, std::nullopt},
                                           Change{A::ended, S::accessStopped, std::nullopt},
                                           Change{A::ended, S::accessFailed, std::nullopt},
                                           Change{A::idle, S::accessFailed, std::nullopt}));

}  // namespace
}  // namespace zerr
