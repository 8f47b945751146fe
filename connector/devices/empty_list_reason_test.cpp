/*
 * Checks the sentence that explains an empty pad list, from the first obstacle to the last: no
 * driver module, no Tablet.ini, then settings whose pads did not answer. The fixture directs the
 * searches to empty folders of its own, and the class tables below list no device. The last test
 * goes through KVTabletDevices and a logger, to see that repeated enumerations do not repeat the
 * explanation.
 */
#include "padaccess/empty_list_reason.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connector/testing/free_port.h"
#include "connector/devices/tablet_devices.h"
#include "platform/testing/temporary_folder.h"

namespace harvox::padaccess {
namespace {

// Adds nothing to either list, so a table row with this function yields no device.
int listsNothing(void*, std::vector<std::string>*, std::vector<std::string>*)
{
    return 0;
}

KVTabletIF* makesNothing(const char*)
{
    return nullptr;
}

// The pad driver library's row ("Tolvane" lies beside the test program), or
// one of a module that is nowhere.
const KVTabletClassTable kStuTable = {{"Tolvane", "KVTabletWTavrine", makesNothing, listsNothing}};
// The second row differs from the one above by its null list function. With this table the tests
// expect "no pad module found", in a text that names libTolvane.so and not the module of the first
// row.
const KVTabletClassTable kMissingTable = {{"NoSuchPadModule", "KVTabletNone", makesNothing, listsNothing},
                                          {"Tolvane", "KVTabletWTavrine", makesNothing, nullptr}};

// A process of its own per test: the searches see only the test's folder.
class EmptyListReason : public ::testing::Test {
protected:
    // The environment and the working folder belong to the whole process and are not restored. The
    // folders are created first, because chdir needs an existing one and the variables must name
    // real places that hold nothing yet.
    void SetUp() override
    {
        for (const char* sub : {"registry", "modules", "home", "system", "windows", "work"})
            std::filesystem::create_directories(mFolder / sub);
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_MODULE_DIR", (mFolder / "modules").c_str(), 1);
        setenv("HOME", (mFolder / "home").c_str(), 1);
        setenv("PATH", "", 1);
        setenv("HARVOX_SYSTEM_DIR", (mFolder / "system").c_str(), 1);
        setenv("HARVOX_WINDOWS_DIR", (mFolder / "windows").c_str(), 1);
        for (const char* name : {"USERPROFILE", "HOMEPATH", "ALLUSERSPROFILE", "APPDATA"})
            unsetenv(name);
        ASSERT_EQ(0, chdir((mFolder / "work").c_str()));
    }

    harvox::testing::TemporaryFolder mFolder{"empty_list_reason_test"};
};

TEST_F(EmptyListReason, NoModuleSaysWhereTheSearchLooked)
{
    const std::string reason = explainEmptyDeviceList(kMissingTable);
    // Comparing the position with 0 checks the beginning only; what follows names the program's
    // folder, which depends on where the test was built.
    EXPECT_EQ(0u, reason.find("no pad module found (looked for libTolvane.so and the other pad modules in "
                              "HARVOX_MODULE_DIR (" + mFolder / "modules" + "), beside the program in "))
        << reason;
    EXPECT_NE(std::string::npos, reason.find("below the registry's CommonFilesDir (not set)")) << reason;
}

TEST_F(EmptyListReason, NoTabletIniSaysWhereTheSearchLooked)
{
    const std::string reason = explainEmptyDeviceList(kStuTable);
    EXPECT_EQ(0u, reason.find("no Tablet.ini found (looked in the working folder " + mFolder / "work")) << reason;
    EXPECT_NE(std::string::npos, reason.find(mFolder / "system")) << reason;
}

TEST_F(EmptyListReason, TheSettingsOfTabletIniTellWhatDidNotAnswer)
{
    unsigned refusing = 0, silent = 0;
    // A port that is bound but not listening refuses connections, and holding it open keeps other
    // programs from taking it.
    const int closed = bindLoopbackPort(&refusing);
    const int listening = bindLoopbackPort(&silent);
    ASSERT_GE(closed, 0);
    ASSERT_GE(listening, 0);
    // The kernel completes connections for a listening socket by itself. As nobody calls accept or
    // writes, the pad's side seems to be there but stays silent.
    ASSERT_EQ(0, listen(listening, 4));
    const std::string ini = mFolder / "work/Tablet.ini";
    // USBPad selects the link that the reason speaks of: 4 the hosts, 1 the serial ports, 16 the
    // channel. The /24 network is reserved for documentation, so no pad can answer there. In the
    // last case the setting stands in a foreign section and does not count.
    const struct {
        std::string settings;
        std::string reason;
    } cases[] = {
        {"[WTAVRINE]\nUSBPad = 4\nPadHosts = 127.0.0.1:" + std::to_string(refusing) + "\n",
         "the pad host 127.0.0.1:" + std::to_string(refusing) + " of PadHosts did not answer (connection refused)"},
        {"[WTAVRINE]\nUSBPad = 4\nPadHosts = 127.0.0.1:" + std::to_string(silent) + "\n",
         "the pad at 127.0.0.1:" + std::to_string(silent) +
             " took the connection but did not answer its identification"},
        {"[WTAVRINE]\nUSBPad = 4\nPadHosts = 192.0.2.0/24\n", "no pad answered on the network 192.0.2.0/24 of PadHosts"},
        {"[WTAVRINE]\nUSBPad = 1\nPadPorts = 7\n",
         "no pad answered its identification on the serial ports of PadPorts (7)"},
        {"[WTAVRINE]\nUSBPad = 16\n", "no pad answered on the remote desktop's channel KVRvc1, which Tablet.ini (" +
                                          ini + ") asks for (USBPad = 16); the channel needs a remote desktop session "
                                                "whose client runs the pad plug-in"},
        {"[WTAVRINE]\nUSBPad = 0\n", "no pad is attached by USB, and Tablet.ini (" + ini +
                                         ") asks for no other link (USBPad = 4 with PadHosts, or USBPad = 1 with PadPorts)"},
        {"[OTHER]\nUSBPad = 4\n", "Tablet.ini (" + ini + ") has no [WTAVRINE] section"},
    };
    for (const auto& c : cases) {
        // Every case replaces the file, so the explanation has to read it afresh on each call.
        mFolder.write("work/Tablet.ini", c.settings);
        EXPECT_EQ(c.reason, explainEmptyDeviceList(kStuTable)) << c.settings;
    }
    close(closed);
    close(listening);
}

// Keeps the level as a prefix of the line, so that a test can tell a warning from a plain log
// entry.
class WarningLogger : public Logger {
public:
    void log(const char* text) override { lines.push_back(std::string("log ") + text); }
    void warn(const char* text) override { lines.push_back(std::string("warn ") + text); }
    std::vector<std::string> lines;
};

TEST_F(EmptyListReason, AnEmptyListIsExplainedOnceAMinute)
{
    WarningLogger logger;
    KVTabletDevices devices(&logger, &kMissingTable);
    ASSERT_TRUE(devices.enumerate());
    // An empty list still counts as success. This second call follows within the minute, so the
    // logger must hold one line afterwards.
    ASSERT_TRUE(devices.enumerate());
    EXPECT_EQ(0, devices.getCount());
    ASSERT_EQ(1u, logger.lines.size());
    EXPECT_EQ(0u, logger.lines[0].find("warn enumerate found no device: no pad module found (")) << logger.lines[0];
}

}  // namespace
}  // namespace harvox::padaccess
