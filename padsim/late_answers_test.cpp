#include "padsim/late_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/testing/wait_until.h"

namespace {

using harvox::padsim::Bytes;
using harvox::padsim::LateAnswers;
using Clock = std::chrono::steady_clock;

struct Sent {
    uint64_t connection;
    Bytes answer;
    Clock::time_point at;
};

// Answers keep the order of their requests and leave no earlier than their
// delay: a prompt answer behind a late one waits for it; an answer leaves
// with the connection it was given, for the link to drop when that ended.
TEST(LateAnswers, LeaveInOrderAfterTheirDelay)
{
    std::mutex lock;
    std::vector<Sent> sent;
    LateAnswers late([&](uint64_t connection, const Bytes& answer) {
        std::lock_guard<std::mutex> hold(lock);
        sent.push_back({connection, answer, Clock::now()});
    });
    EXPECT_FALSE(late.mustWait(0));
    EXPECT_TRUE(late.mustWait(1));
    const auto start = Clock::now();
    late.send(1, 200, {0x09});
    EXPECT_TRUE(late.mustWait(0)) << "an answer waits";
    late.send(1, 0, {0x0A});
    late.send(2, 0, {0x0B});
    ASSERT_TRUE(harvox::testing::waitUntil([&] {
        std::lock_guard<std::mutex> hold(lock);
        return sent.size() == 3;
    }));
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return !late.mustWait(0); }));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(Bytes{0x09}, sent[0].answer);
    EXPECT_EQ(Bytes{0x0A}, sent[1].answer);
    EXPECT_EQ(Bytes{0x0B}, sent[2].answer);
    EXPECT_EQ(2u, sent[2].connection);
    EXPECT_GE(sent[0].at - start, std::chrono::milliseconds(200));
    EXPECT_GE(sent[1].at, sent[0].at);
}

}  // namespace
