/*
 * Checks the window message functions from the thread that owns a window and, where ownership or
 * waiting matters, from helper threads. The fixture registers one class for the suite and gives
 * each test a fresh message-only window, whose procedure records message numbers in a per-thread
 * list. Posted messages reach that list only through a dispatch, while sent ones and WM_DESTROY
 * reach it directly, so its contents show which path ran. The tests share the process's window
 * table and the test thread's queue, so each one has to leave both as it found them.
 */
#include "platform/windows/window_messages.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/wait_until.h"

namespace {

// What the test procedure saw, per window message number.
thread_local std::vector<uint32_t> seen;

// Returning the first parameter plus one lets a caller prove that the argument went in and the
// result came back: 41 gives 42. The list is thread-local, so the entry lands with whichever
// thread ran the procedure.
HX_LRESULT recordingProcedure(HX_HWND, uint32_t message, HX_WPARAM first, HX_LPARAM)
{
    seen.push_back(message);
    return static_cast<HX_LRESULT>(first) + 1;
}

HX_LRESULT otherProcedure(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM)
{
    return 77;
}

class WindowMessages : public ::testing::Test {
protected:
    // Runs once for the suite, because registering the same name again fails with 1410.
    static void SetUpTestSuite() { hx_win_register_class("TestClass", recordingProcedure); }
    void SetUp() override
    {
        // The WM_DESTROY from the previous test's teardown is still recorded on this thread, so
        // the list is cleared before each test.
        seen.clear();
        window = hx_win_create("TestClass", "Test", 1);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // Some tests destroy the window themselves.
        if (hx_win_is_window(window)) {
            hx_win_destroy(window);
        }
        HX_MSG drain;
        // The queue belongs to the thread and outlives the window, so anything left in it would
        // show up in the next test. Destroying the window first also removes its timers, which
        // could otherwise keep feeding this loop.
        while (hx_win_peek(&drain, nullptr, 0, 0, 1)) {
        }
    }
    HX_HWND window = nullptr;
};

TEST_F(WindowMessages, ClassesAndCreation)
{
    EXPECT_EQ(hx_win_register_class("TestClass", otherProcedure), 0);
    EXPECT_EQ(hx_win_last_error(), HX_ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(hx_win_create("NoSuchClass", "x", 1), nullptr);
    EXPECT_EQ(hx_win_last_error(), HX_ERROR_CANNOT_FIND_WND_CLASS);
    EXPECT_EQ(hx_win_register_class(nullptr, otherProcedure), 0);
    EXPECT_EQ(hx_win_last_error(), 87u);
}

TEST_F(WindowMessages, PostedMessagesInOrderWithFilters)
{
    HX_HWND second = hx_win_create("TestClass", "Second", 1);
    ASSERT_EQ(hx_win_post(window, 0x500, 1, 0), 1);
    ASSERT_EQ(hx_win_post(second, 0x501, 2, 0), 1);
    ASSERT_EQ(hx_win_post(window, 0x502, 3, 0), 1);
    HX_MSG message{};
    // Window filter: the other window's message waits.
    ASSERT_EQ(hx_win_get(&message, window, 0, 0), 1);
    EXPECT_EQ(message.wParam, 1u);
    // The message for the second window was posted between these two and is stepped over, not
    // dropped.
    ASSERT_EQ(hx_win_get(&message, window, 0, 0), 1);
    EXPECT_EQ(message.wParam, 3u);
    // Range filter, peek without removing, then dispatch.
    EXPECT_EQ(hx_win_peek(&message, nullptr, 0x400, 0x500, 1), 0);
    // Equal bounds select a single message number. With remove 0 the message stays queued, so the
    // unfiltered get below returns the same one.
    ASSERT_EQ(hx_win_peek(&message, nullptr, 0x501, 0x501, 0), 1);
    ASSERT_EQ(hx_win_get(&message, nullptr, 0, 0), 1);
    EXPECT_EQ(message.hwnd, second);
    // The procedure returns 2 + 1 = 3. Only this message was dispatched, so the list holds 0x501
    // alone although three messages were taken.
    EXPECT_EQ(hx_win_dispatch(&message), 3);
    EXPECT_EQ(seen, std::vector<uint32_t>{0x501});
    // WM_QUIT is seen whatever the filter, after posted messages.
    hx_win_post(window, 0x503, 0, 0);
    hx_win_post_quit(5);
    // The filter matches nothing queued, so 0x503 is passed over and WM_QUIT comes out with its
    // exit code in wParam. An unfiltered get would have returned 0x503 first.
    ASSERT_EQ(hx_win_get(&message, second, 0x600, 0x600), 0);
    EXPECT_EQ(message.message, HX_WM_QUIT);
    EXPECT_EQ(message.wParam, 5u);
    // WM_QUIT was used up by the get above, so the queue works normally again and yields the
    // message that was passed over.
    ASSERT_EQ(hx_win_get(&message, nullptr, 0, 0), 1);
    EXPECT_EQ(message.message, 0x503u);
    hx_win_destroy(second);
    // A filter window that is gone gives -1 instead of an endless wait. That value is nonzero, so
    // a loop that only tests for 0 would not stop on it.
    EXPECT_EQ(hx_win_get(&message, second, 0, 0), -1);
    EXPECT_EQ(hx_win_last_error(), HX_ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowMessages, MessagesOfABatchKeepTheirOrderAndGoWithTheirWindow)
{
    HX_HWND second = hx_win_create("TestClass", "Second", 1);
    hx_win_post(window, 0x500, 1, 0);
    hx_win_post(second, 0x501, 2, 0);
    hx_win_post(window, 0x502, 3, 0);
    HX_MSG message{};
    ASSERT_EQ(hx_win_get(&message, nullptr, 0, 0), 1);  // takes the three at once
    EXPECT_EQ(message.wParam, 1u);
    // The join makes sure the message is queued before the peek looks for it.
    std::thread([this] { EXPECT_EQ(hx_win_post(window, 0x503, 4, 0), 1); }).join();
    ASSERT_EQ(hx_win_peek(&message, nullptr, 0x503, 0x503, 0), 1);  // newer, found behind the batch
    EXPECT_EQ(message.wParam, 4u);
    hx_win_destroy(second);
    std::vector<HX_WPARAM> rest;
    while (hx_win_peek(&message, nullptr, 0, 0, 1) == 1) {
        rest.push_back(message.wParam);
    }
    // 1 was taken by the first get and 2 went with its window; 4 was only peeked at, so it is
    // still here and still behind 3.
    EXPECT_EQ(rest, (std::vector<HX_WPARAM>{3, 4}));
}

TEST_F(WindowMessages, DestroyEndsTheWindowForGood)
{
    hx_win_post(window, 0x500, 0, 0);
    hx_win_set_timer(window, 7, 1);
    // The refused call and the error check share one thread because last errors are per thread.
    // The window must survive the refusal for the owner's destroy below to succeed.
    std::thread([this] {
        EXPECT_EQ(hx_win_destroy(window), 0);
        EXPECT_EQ(hx_win_last_error(), HX_ERROR_WINDOW_OF_OTHER_THREAD);
    }).join();
    ASSERT_EQ(hx_win_destroy(window), 1);
    EXPECT_EQ(seen, std::vector<uint32_t>{HX_WM_DESTROY});
    EXPECT_FALSE(hx_win_is_window(window));
    HX_MSG message{};
    // Five milliseconds outlast the 1 ms timer, so a timer that had survived the destroy would be
    // due by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(hx_win_peek(&message, nullptr, 0, 0, 1), 0);  // its message and timer went with it
    EXPECT_EQ(hx_win_post(window, 0x500, 0, 0), 0);
    EXPECT_EQ(hx_win_last_error(), HX_ERROR_INVALID_WINDOW_HANDLE);
    HX_HWND next = hx_win_create("TestClass", "Next", 1);
    EXPECT_NE(next, window);  // handles are never reused
    hx_win_destroy(next);
}

TEST_F(WindowMessages, SubclassingAndProperties)
{
    EXPECT_EQ(hx_win_set_procedure(window, otherProcedure), recordingProcedure);
    // The caller owns the window, so the send runs the procedure directly and needs no get or
    // peek.
    EXPECT_EQ(hx_win_send(window, 0x500, 0, 0), 77);
    // The procedure passed in runs, not the one installed at this point: 4 + 1 = 5 rather than 77.
    EXPECT_EQ(hx_win_call_procedure(recordingProcedure, window, 0x500, 4, 0), 5);
    EXPECT_EQ(hx_win_set_procedure(window, recordingProcedure), otherProcedure);

    int value = 0;
    EXPECT_EQ(hx_win_get_property(window, "Owner"), nullptr);
    ASSERT_EQ(hx_win_set_property(window, "Owner", &value), 1);
    EXPECT_EQ(hx_win_get_property(window, "Owner"), &value);
    EXPECT_EQ(hx_win_remove_property(window, "Owner"), &value);
    EXPECT_EQ(hx_win_remove_property(window, "Owner"), nullptr);
}

TEST_F(WindowMessages, SendFromAnotherThreadRunsInsideTheOwnersGet)
{
    std::atomic<HX_LRESULT> result{0};
    std::thread sender([&] { result = hx_win_send(window, 0x600, 41, 0); });
    hx_win_post(window, 0x500, 0, 0);
    HX_MSG message{};
    // The sent call may come before or after the get returns the posted one.
    while (seen.empty()) {
        // The sender blocks until this thread takes its call, so the loop has to come before the
        // join. A get could hang here: once 0x500 is taken, it would run the sent call and go on
        // waiting for a posted message.
        hx_win_peek(&message, nullptr, 0, 0, 1);
    }
    sender.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_EQ(seen, std::vector<uint32_t>{0x600});
}

TEST_F(WindowMessages, TimersOnlyWhenNoPostedMessageWaits)
{
    ASSERT_EQ(hx_win_set_timer(window, 1002, 1), 1002u);
    // The timer is already due before the post, so getting 0x500 first shows precedence and not
    // mere timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    hx_win_post(window, 0x500, 0, 0);
    HX_MSG message{};
    ASSERT_EQ(hx_win_get(&message, nullptr, 0, 0), 1);
    EXPECT_EQ(message.message, 0x500u);
    ASSERT_EQ(hx_win_peek(&message, nullptr, 0, 0, 0), 1);  // left due
    ASSERT_EQ(hx_win_get(&message, nullptr, 0, 0), 1);
    EXPECT_EQ(message.message, HX_WM_TIMER);
    EXPECT_EQ(message.wParam, 1002u);
    EXPECT_EQ(hx_win_kill_timer(window, 1002), 1);
    EXPECT_EQ(hx_win_kill_timer(window, 1002), 0);
    EXPECT_EQ(hx_win_last_error(), HX_ERROR_TIMER_NOT_FOUND);
}

TEST_F(WindowMessages, AThreadThatEndsTakesItsWindowsAndFailsSenders)
{
    std::atomic<HX_HWND> theirs{nullptr};
    std::atomic<bool> release{false};
    // This owner never gets or peeks, so a send to its window can only end when the thread does.
    std::thread owner([&] {
        theirs = hx_win_create("TestClass", "Theirs", 1);
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (theirs.load() == nullptr) {
        std::this_thread::yield();
    }
    std::thread sender([&] {
        // Whether the send starts before or after the owner ends, the outcome is the same: 0 with
        // 1400.
        EXPECT_EQ(hx_win_send(theirs, 0x600, 0, 0), 0);
        EXPECT_EQ(hx_win_last_error(), HX_ERROR_INVALID_WINDOW_HANDLE);
    });
    EXPECT_EQ(hx_win_post(theirs, 0x500, 0, 0), 1);
    // The sender's failure sets 1400 on its own thread; finding 9 here after both joins shows that
    // this thread's value was left alone.
    hx_win_set_last_error(9);
    release = true;
    owner.join();
    sender.join();
    EXPECT_EQ(hx_win_last_error(), 9u);  // last errors are per thread
    EXPECT_FALSE(hx_win_is_window(theirs));
    EXPECT_EQ(hx_win_post(theirs, 0x500, 0, 0), 0);
}

TEST_F(WindowMessages, TopLevelWindowsTitlesVisibilityAndActivation)
{
    HX_HWND first = hx_win_create("TestClass", "Signature Pad", 0);
    HX_HWND second = hx_win_create("TestClass", "", 0);
    // Enumeration: the top-level windows oldest first, not the fixture's
    // message-only one; a callback that gives 0 stops it.
    std::vector<HX_HWND> listed;
    const auto collect = [](HX_HWND w, void* user) {
        static_cast<std::vector<HX_HWND>*>(user)->push_back(w);
        return 1;
    };
    EXPECT_EQ(hx_win_enumerate(collect, &listed), 1);
    // The exact match requires that no other top-level window exists in the process, which is why
    // the other tests create message-only ones.
    EXPECT_EQ(listed, (std::vector<HX_HWND>{first, second}));
    int calls = 0;
    // The comma expression counts the call and then returns 0, so the second window is not
    // visited.
    EXPECT_EQ(hx_win_enumerate([](HX_HWND, void* user) { return ++*static_cast<int*>(user), 0; }, &calls), 0);
    EXPECT_EQ(calls, 1);

    char title[8] = "stale";
    // Eight bytes hold seven characters and the terminator, so "Signature Pad" is cut to
    // "Signatu".
    EXPECT_EQ(hx_win_get_title(first, title, sizeof title), 7);
    EXPECT_STREQ(title, "Signatu");
    EXPECT_EQ(hx_win_get_title(second, title, sizeof title), 0);
    EXPECT_STREQ(title, "");

    EXPECT_EQ(hx_win_is_visible(first), 0);  // hidden until shown
    EXPECT_EQ(hx_win_show(first, 1), 0);
    EXPECT_EQ(hx_win_show(first, 1), 1);
    EXPECT_EQ(hx_win_is_visible(first), 1);

    ASSERT_EQ(hx_win_set_foreground(first), 1);
    EXPECT_EQ(hx_win_get_foreground(), first);
    EXPECT_EQ(hx_win_set_active(first), nullptr);
    EXPECT_EQ(hx_win_set_active(second), first);
    EXPECT_EQ(hx_win_set_focus(first), nullptr);
    EXPECT_EQ(hx_win_get_focus(), first);
    std::thread([&] {
        // Active and focus windows are the calling thread's own.
        EXPECT_EQ(hx_win_get_active(), nullptr);
        // Null is also the answer when no window was active before, so only the last error tells a
        // refusal apart.
        EXPECT_EQ(hx_win_set_active(first), nullptr);
        EXPECT_EQ(hx_win_last_error(), HX_ERROR_WINDOW_OF_OTHER_THREAD);
        EXPECT_EQ(hx_win_get_foreground(), first);  // the desktop's
    }).join();

    // A destroyed window is none of them any more, nor does it come back.
    hx_win_destroy(first);
    EXPECT_EQ(hx_win_get_foreground(), nullptr);
    EXPECT_EQ(hx_win_get_focus(), nullptr);
    // The second window had already replaced the first as active, so destroying the first clears
    // only foreground and focus.
    EXPECT_EQ(hx_win_get_active(), second);
    EXPECT_EQ(hx_win_set_foreground(first), 0);
    EXPECT_EQ(hx_win_last_error(), HX_ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(hx_win_get_title(first, title, sizeof title), 0);
    EXPECT_EQ(hx_win_last_error(), HX_ERROR_INVALID_WINDOW_HANDLE);
    hx_win_destroy(second);
    EXPECT_EQ(hx_win_get_active(), nullptr);
}

// Four threads post to one window under a 20 ms timer: every message
// arrives, each thread's in order, and the timer keeps firing.
TEST_F(WindowMessages, StressOfFourPostersUnderATimer)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25000;
    hx_win_set_timer(window, 1, 20);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // wParam carries the poster's index and lParam its running number, which lets the
                // reader check order per thread. The window must outlive the posters, since a post
                // to a missing window keeps returning 0.
                while (hx_win_post(window, HX_WM_USER, static_cast<HX_WPARAM>(t), i) != 1) {
                }
                // Pauses after i = 999, 1999 and so on: 25 pauses of 5 ms spread each poster over
                // at least 125 ms, several periods of the 20 ms timer.
                if (i % 1000 == 999) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
    }
    std::vector<int> next(kThreads, 0);
    int received = 0, timers = 0;
    HX_MSG message{};
    while (received < kThreads * kPerThread) {
        ASSERT_EQ(hx_win_get(&message, nullptr, 0, 0), 1);
        // Timer messages must be sorted out first: their wParam is the timer id 1, which would
        // otherwise be taken for poster 1.
        if (message.message == HX_WM_TIMER) {
            ++timers;
            continue;
        }
        ASSERT_EQ(message.lParam, next[message.wParam]) << "thread " << message.wParam;
        ++next[message.wParam];
        ++received;
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // The timer outlived the storm: it fires again once the queue is empty
    // (it waits while posted messages do, so a slow consumer may have seen
    // none during the run).
    const int before = timers;
    // The count lives outside the callback, so firings seen in one call still count in the next.
    // An empty peek ends the call with false instead of blocking.
    EXPECT_TRUE(harvox::testing::waitUntil([&] {
        while (timers < before + 3 && hx_win_peek(&message, nullptr, 0, 0, 1) == 1) {
            EXPECT_EQ(message.message, HX_WM_TIMER);
            ++timers;
        }
        return timers == before + 3;
    }));
    hx_win_kill_timer(window, 1);
}

}  // namespace
