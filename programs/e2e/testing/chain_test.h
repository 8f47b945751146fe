#pragma once
// The fixture of the end-to-end tests: each test in a network namespace of
// its own (skipped where it cannot have one) with a PadChain, and a run of
// the page that must pass.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "programs/e2e/pad_chain.h"

namespace e2e {

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = enterOwnNetwork();
        if (!why.empty())
            GTEST_SKIP() << why;
        mChain = std::make_unique<PadChain>();
    }

    void sign(const std::string& plan)
    {
        const ChildResult run = mChain->sign(plan);
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("1 passed, 0 failed")) << run.output;
    }

    std::unique_ptr<PadChain> mChain;
};

}  // namespace e2e
