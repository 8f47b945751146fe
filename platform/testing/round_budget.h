#pragma once
// The rounds of a randomised test: as many as fit in its time budget, at
// most `most`, but more than `least` however slowly a loaded machine runs
// them (only the tests' bound of a wait beyond the budget ends those
// early, so that a test that hangs still ends and fails its count).
#include <chrono>

#include "platform/testing/wait_until.h"

namespace harvox::testing {

class RoundBudget {
public:
    RoundBudget(int least, int most, std::chrono::milliseconds budget)
        : mLeast(least), mMost(most), mEnd(std::chrono::steady_clock::now() + budget), mLatest(mEnd + kWaitBound)
    {
    }

    // Whether another round goes after `done` rounds.
    bool more(int done) const
    {
        const auto now = std::chrono::steady_clock::now();
        return done < mMost && (now < mEnd || (done <= mLeast && now < mLatest));
    }

private:
    const int mLeast;
    const int mMost;
    const std::chrono::steady_clock::time_point mEnd;
    const std::chrono::steady_clock::time_point mLatest;
};

}  // namespace harvox::testing
