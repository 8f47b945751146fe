/*
 * Tests the choice of a pen display's monitor on desktops described by small text files. desktop()
 * writes the description and points HARVOX_DISPLAY at it, penDisplay() prepares the record, and
 * the tests then compare the result, the LCD rectangle and the logged text. The LCD values of 1
 * set beforehand reveal whether the record was written.
 */
#include "padaccess/wintab/monitor_configuration.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;

class MonitorConfiguration : public ::testing::Test {
protected:
    // The variable belongs to the whole process and would otherwise carry over into the next test.
    void TearDown() override { unsetenv("HARVOX_DISPLAY"); }
    void desktop(const std::string& lines) { setenv("HARVOX_DISPLAY", mFolder.write("display", lines).c_str(), 1); }
    // A pen display of the given size with LCD size and offset 1, 1.
    void penDisplay(int widthMm, int heightMm)
    {
        mRecord.setDeviceId(5);
        mRecord.setPhysicalSize(widthMm, heightMm);
        mRecord.setLcdSize(1, 1);
        mRecord.setLcdOffset(1, 1);
    }
    // The record gives edges; they are turned into left, top, width and height so that they
    // compare directly with a monitor line.
    std::vector<int> lcd() const
    {
        int rect[4];
        mRecord.getLcdRect(rect);
        return {rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]};
    }

    harvox::testing::TemporaryFolder mFolder{"monitors"};
    KVTabletCapabilities mRecord;
};

// A line holds left, top, width, height, the physical size in mm, the primary mark or a dash, and
// the name.
const char kTwoMonitors[] = "monitor 0 0 1920 1080 477 268 primary MAIN\n"
                            "monitor -1024 0 1024 768 271 203 - CINTIQ\n";

TEST_F(MonitorConfiguration, BestMatchByPhysicalSize)
{
    desktop(kTwoMonitors);
    penDisplay(271, 204);
    utility_test::LogCapture log;
    // The pad's sum is 475 mm. MAIN has 745, an error of -36 percent, and CINTIQ has 474, which
    // truncates to 0 and wins.
    EXPECT_TRUE(CheckFullScreenConfiguration(&mRecord, -1));
    EXPECT_EQ(lcd(), (std::vector<int>{-1024, 0, 1024, 768}));
    EXPECT_NE(log.text().find("CheckFullScreenConfiguration(): Found supported Cintiqu Device: MonitorSetting: "
                              "Device CINTIQ, Phys 271 * 203[mm], Log 1024 * 768[px], Log Offset -1024 * 0[px], "
                              "LcdOffset -1024 X 0, Err 0[%]\n"),
              std::string::npos)
        << "[" << log.text() << "]";
}

TEST_F(MonitorConfiguration, ForcedMonitorAndIndexOutOfBounds)
{
    desktop(kTwoMonitors);
    penDisplay(271, 204);
    EXPECT_TRUE(CheckFullScreenConfiguration(&mRecord, 0));
    EXPECT_EQ(lcd(), (std::vector<int>{-1024, 0, 1920, 1080}));  // the primary, moved by minX

    utility_test::LogCapture log;
    // Monitors are read anew in each call, so the shift of the primary in the first call does not
    // affect this one.
    EXPECT_TRUE(CheckFullScreenConfiguration(&mRecord, 5));
    EXPECT_NE(log.text().find("index out of bound (5 >= 2), using standard\n"), std::string::npos);
    EXPECT_EQ(lcd(), (std::vector<int>{-1024, 0, 1024, 768}));
}

TEST_F(MonitorConfiguration, OutcomesWithoutAMatch)
{
    // The first case has an error of 900 percent and passes only because there is a single
    // monitor. The third and fourth differ by 1 mm of pad width, which decides whether unmeasured
    // monitors count as a match. In the fifth, the sizes 50 and -50 must be treated as unmeasured
    // and not divided by.
    const struct {
        const char* monitors;
        int widthMm, heightMm;
        bool result;
        const char* logged;
    } cases[] = {
        {"monitor 0 0 1920 1080 100 100 primary ONE\n", 1000, 1000, true, "one Monitor found, assume this is correct"},
        {"", 100, 100, true, "no Monitors found, continue normally"},
        {"monitor 0 0 10 10 0 0 primary A\nmonitor 10 0 10 10 0 0 - B\n", 212, 159, true, "no physical size (0 * 0)"},
        {"monitor 0 0 10 10 0 0 primary A\nmonitor 10 0 10 10 0 0 - B\n", 213, 159, false,
         "Monitor[1] Size 0 * 0[mm], rcl l 10, t 0, w 10, h 10\n"},
        {"monitor 0 0 10 10 100 100 primary A\nmonitor 10 0 10 10 50 -50 - B\n", 1000, 1000, false,
         "no Monitor found matching Size 1000 * 1000[mm], available Monitors:\n"},
    };
    for (const auto& c : cases) {
        desktop(c.monitors);
        penDisplay(c.widthMm, c.heightMm);
        utility_test::LogCapture log;
        EXPECT_EQ(CheckFullScreenConfiguration(&mRecord, -1), c.result) << c.monitors;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        // Also the cases that return true must leave the record alone, since no monitor was
        // chosen.
        EXPECT_EQ(lcd(), (std::vector<int>{1, 1, 1, 1})) << c.monitors;
    }
}

TEST_F(MonitorConfiguration, OtherDevicesAndNoDisplayPass)
{
    desktop("not a display line\n");
    KVTabletCapabilities other;
    other.setDeviceId(22);
    // Device id 22 returns before the desktop is looked at.
    EXPECT_TRUE(CheckFullScreenConfiguration(&other, -1));
    penDisplay(100, 100);
    EXPECT_TRUE(CheckFullScreenConfiguration(&mRecord, -1));  // the desktop cannot be described
    unsetenv("HARVOX_DISPLAY");
    EXPECT_TRUE(CheckFullScreenConfiguration(&mRecord, -1));
}

}  // namespace
