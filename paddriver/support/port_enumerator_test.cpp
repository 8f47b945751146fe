/*
 * Runs the port enumerator on settings given as text and on a made-up machine. The fixture points
 * the registry and sysfs at a temporary folder through environment variables, mapPort and
 * sysfsPort fill that folder with ports, and enumerate makes one full pass and returns the
 * numbers. The ports have to be in place before enumBegin, which takes the device set. Log lines
 * are checked where the numbers alone do not show why an enumeration ended.
 */
#include "paddriver/support/port_enumerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "paddriver/support/pad_configuration.h"
#include "paddriver/support/pad_registry.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

const char kSerialMap[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Finds the text anywhere in a line, so a case may name just a part of the message.
bool logged(const utility_test::LogCapture& log, const std::string& text)
{
    for (const std::string& line : log.messages()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::string programFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// A registry store, a sysfs tree and a device folder of the test's own; the
// cfgmgr32 module is the one beside the test program.
class PortEnumeratorTest : public ::testing::Test {
protected:
    PortEnumeratorTest()
    {
        setenv("HARVOX_REGISTRY_DIR", mFolder.path().c_str(), 1);
        setenv("HARVOX_SYSFS_DIR", (mFolder / "sys").c_str(), 1);
        // A value from outside would send the module search elsewhere than beside the test
        // program.
        unsetenv("HARVOX_MODULE_DIR");
        std::filesystem::create_directories(mFolder / "sys/class/tty");
        std::filesystem::create_directories(mFolder / "dev");
    }
    ~PortEnumeratorTest() override
    {
        // Done here and not only in the tests, so that one that stops early does not leave its
        // module folder to the next.
        unsetenv("HARVOX_SYSFS_DIR");
        unsetenv("HARVOX_MODULE_DIR");
    }

    // A serial map entry; the device exists unless told otherwise.
    void mapPort(const std::string& device, const char* name, bool present = true)
    {
        const std::string path = mFolder / ("dev/" + device);
        // Without the file, the map names a device that does not exist, as for a port that was
        // unplugged.
        if (present)
            mFolder.write("dev/" + device, "");
        // A failed ASSERT leaves only this helper; the test itself goes on.
        ASSERT_EQ(1, WriteRegistryKeyString(hx_reg_root(HX_REG_LOCAL_MACHINE), kSerialMap, path.c_str(), name));
    }

    void sysfsPort(const std::string& tty, bool withDevice)
    {
        const std::string folder = mFolder / ("sys/class/tty/" + tty);
        std::filesystem::create_directories(folder);
        // The link's target is taken from the tty's own folder and comes to
        // sys/devices/serial8250. The fixture does not create it; the link itself marks the port
        // as having a device.
        if (withDevice)
            std::filesystem::create_directory_symlink("../../../devices/serial8250", folder + "/device");
    }

    // What one enumeration yields (at most 300 numbers); *begin gets the
    // result of enumBegin.
    std::vector<int> enumerate(const std::string& settings, int* begin = nullptr)
    {
        // The section name must be the one passed to the configuration below. The settings may
        // hold several lines.
        const std::string text = "[WTAVRINE]\n" + settings + "\n";
        PadConfiguration configuration(text.c_str(), "WTAVRINE", nullptr);
        PortEnumerator ports(configuration);
        const int result = ports.enumBegin();
        if (begin != nullptr)
            *begin = result;
        std::vector<int> found;
        int port = 0;
        // The limit lies above the 255 numbers of a full scan, so an enumeration that never ends
        // fails the comparison and does not hang the test. The loop also runs after a failed
        // enumBegin, which must yield nothing.
        while (found.size() < 300 && ports.enumNext(&port))
            found.push_back(port);
        ports.enumEnd();
        return found;
    }

    harvox::testing::TemporaryFolder mFolder{"port_enumerator_test"};
};

TEST_F(PortEnumeratorTest, PadPortsLists)
{
    // "12h" is hexadecimal, 1 * 16 + 2 = 18. "1 - 0x7fffffff" is longer than a range may be, so
    // only the 1 read before it stays. With "1, 0" the scan setting after it has no effect,
    // because the constructor stops at the illegal 0. The lone "," is legal but lists nothing, so
    // the search turns to the devices, of which this test has none.
    const struct {
        const char* setting;
        std::vector<int> ports;
        const char* line;  // a line of the reading at level 2 or 3, or null for none
    } cases[] = {
        {"PadPorts = 1, 3 - 5; 0x10", {1, 3, 4, 5, 16}, nullptr},
        {"PadPorts = 3-5", {3, 5}, nullptr},
        {"PadPorts = 5 - 3", {5, 3, 4}, "3 PadUtils.PortEnumerator::PortEnumerator(): wrong port order (PadPorts = 5 - 3)"},
        {"PadPorts = 3,3;3", {3}, nullptr},
        {"PadPorts = 12h\t0x1F", {18, 31}, nullptr},
        {"PadPorts = -2 - -1", {-2, -1}, nullptr},
        {"PadPorts = 1, 0", {1}, "2 PadUtils.PortEnumerator::PortEnumerator(): illegal entry (PadPorts = 1, 0)"},
        {"PadPorts = 3 - ,5", {3}, "illegal entry (PadPorts = 3 - ,5)"},
        {"PadPorts = 2, x", {2}, "illegal entry"},
        {"PadPorts = 1 - 0x7fffffff", {1}, "illegal entry"},
        {"PadPorts = 1, 0\nScanAllPorts = 1", {1}, "illegal entry"},
        {"PadPorts = ,", {}, "2 PadUtils.PortEnumerator::PortEnumerator(): PadPorts = , - empty list)"},
    };
    for (const auto& c : cases) {
        utility_test::LogCapture log;
        EXPECT_EQ(c.ports, enumerate(c.setting)) << c.setting;
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(log, c.line)) << c.setting << "\n" << log.text();
        } else {
            // The constructor's name is part of the text because enumNext logs at level 2 whenever
            // the numbers run out.
            EXPECT_FALSE(logged(log, "2 PadUtils.PortEnumerator::PortEnumerator") ||
                         logged(log, "3 PadUtils.PortEnumerator::PortEnumerator"))
                << c.setting << "\n"
                << log.text();
        }
    }

    utility_test::LogCapture log;
    enumerate("PadPorts = 1, 3 - 5; 0x10");
    // Two blanks follow the colon: one ends the heading, the other comes before the first number.
    EXPECT_TRUE(logged(log, "4 PortEnumerator::PortEnumerator(): Found ports:  1 3 4 5 16\n")) << log.text();
}

TEST_F(PortEnumeratorTest, ScanAllPortsCountsOneTo255WhateverTheListHolds)
{
    std::vector<int> all;
    for (int port = 1; port <= 255; ++port)
        all.push_back(port);
    EXPECT_EQ(all, enumerate("ScanAllPorts = 1"));
    // Any value but 0 turns the scan on, and the list is then ignored.
    EXPECT_EQ(all, enumerate("PadPorts = 3, 7\nScanAllPorts = 2"));
    EXPECT_EQ((std::vector<int>{3, 7}), enumerate("PadPorts = 3, 7\nScanAllPorts = 0"));
}

TEST_F(PortEnumeratorTest, PresentPortsFromTheSerialMapAndSysfs)
{
    mapPort("com7", "COM7");
    mapPort("gone", "COM9", false);
    mapPort("usb0", "COM5");
    sysfsPort("ttyS0", true);
    sysfsPort("ttyS1", false);
    sysfsPort("ttyS4", true);  // COM5 is the map's
    sysfsPort("ttyS10", true);
    sysfsPort("ttyUSB0", true);

    utility_test::LogCapture log;
    // A value enumBegin does not return, so the 0 below must have come from the call.
    int begin = -100;
    // The serial map comes first in its own order, 7 and 5; COM9 drops out for want of its device
    // file. From sysfs, ttyS0 is COM1 and ttyS10 is COM11, one more than the tty's number. ttyS1
    // has no device, ttyS4 would repeat COM5, and ttyUSB0 yields no number.
    EXPECT_EQ((std::vector<int>{7, 5, 1, 11}), enumerate("", &begin));
    EXPECT_EQ(0, begin);
    EXPECT_TRUE(logged(log, "2 PadUtils.PortEnumerator::enumNext() - cannot SetupDiEnumDeviceInfo, 259\n"));
}

TEST_F(PortEnumeratorTest, OtherDevicesAreSkippedAndComZeroEnds)
{
    mapPort("a", "COM7");
    mapPort("b", "LPT1");
    mapPort("c", "COM0");
    mapPort("d", "COM8");
    utility_test::LogCapture log;
    // LPT1 is passed over, but COM0 ends the enumeration, so COM8 is not reached.
    EXPECT_EQ(std::vector<int>{7}, enumerate(""));
    EXPECT_TRUE(logged(log, "4 PadUtils.PortEnumerator::enumNext() - found device LPT1\n"));
    EXPECT_TRUE(logged(log, "4 PadUtils.PortEnumerator::enumNext() - found device COM0, wrong port\n"));
}

TEST_F(PortEnumeratorTest, AConfiguredListEndsWithoutTheDeviceSet)
{
    // This port must not turn up: a configured list takes the place of the devices.
    mapPort("a", "COM7");
    PadConfiguration configuration("[WTAVRINE]\nPadPorts = 2\n", "WTAVRINE", nullptr);
    PortEnumerator ports(configuration);
    ASSERT_EQ(0, ports.enumBegin());
    int port = 0;
    EXPECT_TRUE(ports.enumNext(&port));
    EXPECT_EQ(2, port);
    utility_test::LogCapture log;
    // The list is used up, and enumBegin made no device set for it, which is what the log line
    // says. "(nil)" is how glibc prints a null pointer.
    EXPECT_FALSE(ports.enumNext(&port));
    EXPECT_FALSE(ports.enumNext(nullptr));
    EXPECT_TRUE(logged(log, "2 PadUtils.PortEnumerator::enumNext() - DevInfoSet (nil)")) << log.text();
    EXPECT_TRUE(logged(log, "2 PadUtils.PortEnumerator::enumNext() - piPort (nil)\n"));
    // A new enumeration starts over.
    ASSERT_EQ(0, ports.enumBegin());
    EXPECT_TRUE(ports.enumNext(&port));
    EXPECT_EQ(2, port);
}

TEST_F(PortEnumeratorTest, MissingOrBrokenCfgMgrModuleGivesMinus29)
{
    mapPort("a", "COM7");
    harvox::testing::TemporaryFolder modules("port_enumerator_modules");
    setenv("HARVOX_MODULE_DIR", modules.path().c_str(), 1);
    const struct {
        const char* what;
        void (*make)(const harvox::testing::TemporaryFolder&);
    } cases[] = {
        {"not loadable", [](const harvox::testing::TemporaryFolder& at) { at.write("libcfgmgr32.so", "junk"); }},
        {"without the entry point",
         [](const harvox::testing::TemporaryFolder& at) {
             // Overwriting is needed because the case before left its junk file under the same
             // name. This library loads, but lacks the function looked for.
             std::filesystem::copy_file(programFolder() + "/libHarvoxTestModule.so", at / "libcfgmgr32.so",
                                        std::filesystem::copy_options::overwrite_existing);
         }},
    };
    for (const auto& c : cases) {
        c.make(modules);
        int begin = 0;
        // The failed start must also leave enumNext with nothing to give.
        EXPECT_TRUE(enumerate("", &begin).empty()) << c.what;
        EXPECT_EQ(-29, begin) << c.what;
    }
    // Back at the module beside the program the load works in this same process, so a failed load
    // of cfgmgr32 is not remembered.
    unsetenv("HARVOX_MODULE_DIR");
    int begin = -100;
    EXPECT_EQ(std::vector<int>{7}, enumerate("", &begin));
    EXPECT_EQ(0, begin);
}

TEST_F(PortEnumeratorTest, OverlappingEnumerationsKeepTheModule)
{
    mapPort("a", "COM7");
    mapPort("b", "COM8");
    // With no settings at all, both enumerators go through the devices and so both hold the
    // module.
    PadConfiguration configuration;
    PortEnumerator first(configuration);
    PortEnumerator second(configuration);
    ASSERT_EQ(0, first.enumBegin());
    ASSERT_EQ(0, second.enumBegin());
    int port = 0;
    EXPECT_TRUE(first.enumNext(&port));
    // The second gives up its hold while the first is between two ports. The first still needs the
    // module's entry point for COM8, so the module has to stay until the last holder lets go.
    second.enumEnd();
    EXPECT_TRUE(first.enumNext(&port));
    EXPECT_EQ(8, port);
}

}  // namespace
