// The parent window search over the calling thread's windows.
#include "paddriver/support/pad_window.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "utility/testing/log_capture.h"

namespace {

HX_LRESULT quietProcedure(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM)
{
    return 0;
}

// Formats with the same "0x%p" as the log lines, so the texts agree for null too, which glibc
// prints as "0x(nil)".
std::string pointerText(HX_HWND window)
{
    char text[32];
    snprintf(text, sizeof text, "0x%p", static_cast<void*>(window));
    return text;
}

class ParentWindow : public ::testing::Test {
protected:
    // Runs once before the first test; every window below is created from this class.
    static void SetUpTestSuite() { hx_win_register_class("ParentSearchWindow", quietProcedure); }
    void TearDown() override
    {
        // Windows left over would be found by the next test on this thread. This also runs after a
        // failed ASSERT.
        for (HX_HWND w : mWindows) {
            hx_win_destroy(w);
        }
    }
    // The window is recorded in order of creation, so a test can reach one whose result it
    // dropped: mWindows[0] is the first made.
    HX_HWND make(bool visible)
    {
        HX_HWND w = hx_win_create("ParentSearchWindow", "Pad", 0);
        hx_win_show(w, visible ? 1 : 0);
        mWindows.push_back(w);
        return w;
    }
    std::vector<HX_HWND> mWindows;
};

TEST_F(ParentWindow, NoWindowsGiveNull)
{
    const utility_test::LogCapture capture;
    hx_win_create("ParentSearchWindow", "message-only", 1);  // never a parent
    EXPECT_EQ(findProcessParentHwnd(), nullptr);
    // The only line is the final one: had the message-only window reached the callback's checks
    // and passed, a level 5 line would come before it.
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"3 findProcessParentHwnd(): Parent ForegroundWindow " + pointerText(nullptr) +
                                       "\n"});
}

TEST_F(ParentWindow, TheFirstVisibleWindowOfTheThreadWins)
{
    // The order matters: the invisible window is looked at and passed, the second one ends the
    // walk, and the third is not looked at.
    make(false);
    HX_HWND visible = make(true);
    make(true);
    // The thread is joined before the capture below starts, so its log lines are not counted
    // there.
    std::thread([] {
        // Another thread's windows are passed over, visible or not.
        HX_HWND theirs = hx_win_create("ParentSearchWindow", "theirs", 0);
        hx_win_show(theirs, 1);
        EXPECT_EQ(findProcessParentHwnd(), theirs);
        hx_win_destroy(theirs);
    }).join();
    const utility_test::LogCapture capture;
    EXPECT_EQ(findProcessParentHwnd(), visible);
    const std::vector<std::string> lines = capture.messages();
    // Two windows looked at and one result make 3 lines; a fourth would mean that the walk went on
    // past the visible window.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "5 EnumFindProc(): Hwnd " + pointerText(mWindows[0]) +
                            ", Visible false, Enabled true, Style 0x0, Size 0 * 0\n");
    EXPECT_EQ(lines[1], "5 EnumFindProc(): Hwnd " + pointerText(visible) +
                            ", Visible true, Enabled true, Style 0x10000000, Size 0 * 0\n");
    EXPECT_EQ(lines[2], "3 findProcessParentHwnd(): Parent Window " + pointerText(visible) + "\n");
}

// Only invisible windows: the thread's active window, else the foreground.
TEST_F(ParentWindow, InvisibleWindowsFallBackToActiveThenForeground)
{
    make(false);
    HX_HWND invisible = make(false);
    {
        const utility_test::LogCapture capture;
        // An invisible window was found, yet none is active or in the foreground, so the result is
        // null and not that window.
        EXPECT_EQ(findProcessParentHwnd(), nullptr);
        EXPECT_EQ(capture.messages().back(),
                  "3 findProcessParentHwnd(): Parent ForegroundWindow " + pointerText(nullptr) + "\n");
        // The line before the last names the window made last, as later invisible windows replace
        // earlier ones.
        EXPECT_EQ(capture.messages()[capture.messages().size() - 2],
                  "3 findProcessParentHwnd(): invisible ForegroundWindow " + pointerText(invisible) + "\n");
    }
    // The line expected below is the foreground one, which is reached only while the thread has no
    // active window.
    ASSERT_EQ(hx_win_set_foreground(mWindows[0]), 1);
    {
        const utility_test::LogCapture capture;
        EXPECT_EQ(findProcessParentHwnd(), mWindows[0]);
        const std::vector<std::string> lines = capture.messages();
        ASSERT_GE(lines.size(), 2u);
        // The last line repeats the foreground window, so the one wanted here stands just before
        // it.
        EXPECT_EQ(lines[lines.size() - 2],
                  "3 findProcessParentHwnd(): return getForegroundWindow() " + pointerText(mWindows[0]) + "\n");
    }
    // The foreground was given to the other window, so this result shows that the active window is
    // asked first.
    hx_win_set_active(invisible);
    const utility_test::LogCapture capture;
    EXPECT_EQ(findProcessParentHwnd(), invisible);
    EXPECT_EQ(capture.messages().back(),
              "3 findProcessParentHwnd(): return GUIThreadInfo.hwndActive " + pointerText(invisible) + "\n");
}

}  // namespace
