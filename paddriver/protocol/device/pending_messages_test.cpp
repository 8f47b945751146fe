/*
 * Checks how requests are counted, answered, timed out and logged, without real waiting. FakeTime
 * hands PendingMessages a clock that stands still between sleeps and a sleep that just moves it
 * on, so the number of sleeps and the milliseconds waited come out exact. A step hung on onSleep
 * plays the part of another thread that takes an answer in the middle of a wait. The last case
 * goes through a ProbeDevice instead, to see what is logged for an answer after its time-out.
 */
#include "paddriver/protocol/device/pending_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "paddriver/protocol/testing/probe_device.h"
#include "utility/testing/log_capture.h"

namespace {

// A clock that only the sleeps move; each sleep may run a step of the test.
struct FakeTime {
    PendingMessages make()
    {
        // Both lambdas capture this, so the FakeTime must stay where it is and outlive the
        // PendingMessages; the tests declare it first for that. PendingMessages holds a mutex and
        // cannot be moved, so the object has to be built directly in the caller's variable.
        return PendingMessages([this] { return now; },
                               [this](int ms) {
                                   now += static_cast<uint32_t>(ms);
                                   ++sleeps;
                                   // Runs after the clock and the counter have moved: with steps
                                   // of 20 ms, the hook for sleep 4 sees 80 ms gone.
                                   if (onSleep) {
                                       onSleep(sleeps);
                                   }
                               });
    }
    uint32_t now = 1000;
    int sleeps = 0;
    std::function<void(int)> onSleep;
};

TEST(PendingMessages, CountsPerIdAndAnswersTakeOneEach)
{
    FakeTime time;
    PendingMessages pending = time.make();
    pending.add(0x03);
    pending.add(0x03);
    EXPECT_EQ(2, pending.count(0x03));
    int count = 0;
    EXPECT_EQ(PendingMessages::Answered, pending.take(0x03, count));
    EXPECT_EQ(1, pending.count(0x03));
    // The second answer is still awaited: the wait runs into its time-out.
    const std::atomic<int> timeout{100};
    uint32_t waited = 0;
    EXPECT_FALSE(pending.wait(0x03, timeout, waited));
    // Five sleeps for 100 ms: the wait goes in steps of 20 ms.
    EXPECT_EQ(5, time.sleeps);
    EXPECT_EQ(100u, waited);
    EXPECT_EQ(1, pending.count(0x03)) << "the caller drops the count";
    EXPECT_EQ(PendingMessages::Answered, pending.take(0x03, count));
    // An id keeps its entry at count 0 after its last answer, hence CountNotPositive here and
    // UnknownId below for 0x09, which was never added.
    EXPECT_EQ(PendingMessages::CountNotPositive, pending.take(0x03, count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(PendingMessages::UnknownId, pending.take(0x09, count));
}

TEST(PendingMessages, AnAnswerForAllTakesEveryCount)
{
    FakeTime time;
    PendingMessages pending = time.make();
    for (int i = 0; i < 3; ++i) {
        pending.add(0x40);
    }
    int count = 0;
    EXPECT_EQ(PendingMessages::Answered, pending.take(0x40, count, true));
    EXPECT_EQ(3, count);
    EXPECT_EQ(0, pending.count(0x40));
    EXPECT_EQ(PendingMessages::CountNotPositive, pending.take(0x40, count, true));
    EXPECT_EQ(PendingMessages::UnknownId, pending.take(0x50, count, true));
}

// How late an answer came is told once a wait for it ran out, measured from
// the first request for it that was not answered (asking again does not
// move it); a prompt answer tells nothing.
TEST(PendingMessages, AnAnswerAfterItsWaitRanOutTellsHowLateItCame)
{
    FakeTime time;
    PendingMessages pending = time.make();
    pending.add(0x09);
    const std::atomic<int> timeout{100};
    uint32_t waited = 0;
    EXPECT_FALSE(pending.wait(0x09, timeout, waited));
    pending.expire(0x09);
    EXPECT_EQ(0, pending.count(0x09));
    time.now += 100;
    pending.add(0x09);
    time.now += 300;
    int count = 0;
    uint32_t late = 0;
    EXPECT_EQ(PendingMessages::Answered, pending.take(0x09, count, false, &late));
    // Asked at tick 1000, timed out at 1100, asked again at 1200, answered at 1500: 1500 - 1000 =
    // 500. Counted from the second request it would be 300.
    EXPECT_EQ(500u, late);
    EXPECT_EQ(PendingMessages::CountNotPositive, pending.take(0x09, count, false, &late));
    EXPECT_EQ(0u, late) << "told once";
    pending.add(0x0A);
    EXPECT_EQ(PendingMessages::Answered, pending.take(0x0A, count, false, &late));
    EXPECT_EQ(0u, late);
}

TEST(PendingMessages, AnyAnswerRestartsTheTimeOut)
{
    FakeTime time;
    PendingMessages pending = time.make();
    pending.add(0x09);
    pending.add(0x0A);
    time.onSleep = [&](int sleeps) {
        int count = 0;
        if (sleeps == 4) {
            pending.take(0x0A, count);
        }
    };
    const std::atomic<int> timeout{100};
    uint32_t waited = 0;
    EXPECT_FALSE(pending.wait(0x09, timeout, waited));
    // The answer for 0x0A comes in sleep 4, after 80 ms; from there the full 100 ms run again,
    // which takes five more sleeps.
    EXPECT_EQ(4 + 5, time.sleeps);
}

TEST(PendingMessages, WithoutTimeOutTheWaitEndsOnlyWithTheAnswer)
{
    FakeTime time;
    PendingMessages pending = time.make();
    time.onSleep = [&](int sleeps) {
        int count = 0;
        if (sleeps == 1000) {
            pending.take(0x03, count);
        }
    };
    for (int limit : {0, -1}) {
        const std::atomic<int> timeout{limit};
        uint32_t waited = 0;
        pending.add(0x03);
        // Without this reset the second round would count on from 1000, the step that answers
        // would not fire again and the wait would not end.
        time.sleeps = 0;
        EXPECT_TRUE(pending.wait(0x03, timeout, waited));
        EXPECT_EQ(1000, time.sleeps);
    }
}

TEST(PendingMessages, FirstOutstandingSkipsAnsweredIds)
{
    FakeTime time;
    PendingMessages pending = time.make();
    int8_t id = 0;
    int count = 0;
    EXPECT_FALSE(pending.firstOutstanding(id, count));
    pending.add(0x03);
    pending.add(0x21);
    // 0x03 sorts before 0x21, so its entry with count 0 is met first and has to be passed over.
    pending.take(0x03, count);
    ASSERT_TRUE(pending.firstOutstanding(id, count));
    EXPECT_EQ(0x21, id);
    pending.clear();
    EXPECT_FALSE(pending.firstOutstanding(id, count));
}

// An answer that comes after its time-out is logged as unexpected, except
// for the reports a pad also sends unasked.
TEST(PendingMessages, LateAnswersAreLoggedUnlessThePadSendsThemUnasked)
{
    auto pad = std::make_shared<FakePad::Shared>();
    pad->connected = false;
    FakeTime time;
    ProbeDevice device(pad, PadConfiguration(), 0, nullptr, [&] { return time.now; },
                       [&](int ms) { time.now += static_cast<uint32_t>(ms); });
    const struct {
        uint8_t id;
        std::vector<uint8_t> report;
        bool logged;
    } cases[] = {
        {0x03, {0x03, 0, 0, 0}, true},
        {0x0A, {0x0A, 1, 2, 3, 4}, true},
        {0x08, {0x08, 'S', 'T', 'U', '-', '3', '0', '0', 0, 0, 1, 0}, false},
        {0x04, {0x04}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        device.addPendingMessage(c.id);
        device.waitMessage(c.id);  // times out
        // The capture starts after the time-out, so that it holds just the lines caused by the
        // late report.
        const utility_test::LogCapture log;
        device.processMessage(c.report.data(), static_cast<unsigned>(c.report.size()));
        EXPECT_EQ(c.logged, log.text().find("unexpected Message, vPendingMessages count is 0") != std::string::npos)
            << log.text();
    }
}

}  // namespace
