/*
 * Runs readDisplay against files written to a temporary folder and named through HARVOX_DISPLAY.
 * The variable belongs to the whole process, so each test sets or unsets it itself, and the second
 * one leaves it unset at its end.
 */
#include "platform/windows/display.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"

namespace {

using harvox::platform::DisplayDescription;
using harvox::platform::readDisplay;

TEST(Display, UnsetMeansNoMonitors)
{
    unsetenv("HARVOX_DISPLAY");
    DisplayDescription display;
    std::string error;
    ASSERT_TRUE(readDisplay(&display, &error));
    EXPECT_EQ(display.screenWidth, 0);
    EXPECT_EQ(display.bitsPerPixel, 24);
    EXPECT_EQ(display.desktop, "Default");
    EXPECT_FALSE(display.tabletPc);
    EXPECT_TRUE(display.monitors.empty());
}

TEST(Display, ReadsScreensAndMonitors)
{
    harvox::testing::TemporaryFolder folder("display");
    // The first line ends in CR LF and the others in LF, so both line ends are read.
    setenv("HARVOX_DISPLAY",
           folder.write("display", "# two monitors\r\nscreen 1920 1080\nbits 16\ntabletpc 1\ndesktop Winlogon\n"
                                   "monitor 0 0 1920 1080 477 268 primary \\\\.\\DISPLAY1\n"
                                   "monitor -1024 0 1024 768 271 203 - Pen Display\n")
               .c_str(),
           1);
    DisplayDescription display;
    std::string error;
    ASSERT_TRUE(readDisplay(&display, &error)) << error;
    EXPECT_EQ(display.screenWidth, 1920);
    EXPECT_EQ(display.bitsPerPixel, 16);
    EXPECT_TRUE(display.tabletPc);
    EXPECT_EQ(display.desktop, "Winlogon");
    ASSERT_EQ(display.monitors.size(), 2u);
    EXPECT_EQ(display.monitors[0].name, "\\\\.\\DISPLAY1");
    EXPECT_TRUE(display.monitors[0].primary);
    EXPECT_EQ(display.monitors[1].name, "Pen Display");
    EXPECT_EQ(display.monitors[1].left, -1024);
    EXPECT_EQ(display.monitors[1].widthMm, 271);
    EXPECT_FALSE(display.monitors[1].primary);
    // The virtual screen spans both.
    EXPECT_EQ(display.virtualWidth, 2944);
    // The second monitor ends at 768, above the first one's 1080, so it adds width (1920 + 1024)
    // but no height.
    EXPECT_EQ(display.virtualHeight, 1080);

    // Each text breaks another rule: a value missing, a word that is neither "primary" nor "-",
    // and an unknown key.
    for (const char* bad : {"screen 1920\n", "monitor 0 0 10 10 1 1 maybe x\n", "colour blue\n"}) {
        setenv("HARVOX_DISPLAY", folder.write("bad", bad).c_str(), 1);
        EXPECT_FALSE(readDisplay(&display, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
    // A named file that is absent is an error, unlike an unset variable.
    setenv("HARVOX_DISPLAY", (folder / "missing").c_str(), 1);
    EXPECT_FALSE(readDisplay(&display, &error));
    unsetenv("HARVOX_DISPLAY");
}

}  // namespace
