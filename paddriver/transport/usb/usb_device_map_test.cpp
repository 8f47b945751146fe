/*
 * Checks the map's order, port numbers, sources and fallbacks against a simulated set of five
 * pads. The fixture points the USB backend and the registry at a temporary folder, and mapFor
 * sends a setting through the same configuration and factory code that a driver setting takes. The
 * resulting entries show which source was used, and the captured log shows why. The last test
 * stands apart from the fixture and runs without a usable backend.
 */
#include "paddriver/transport/usb/usb_device_map.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "paddriver/support/pad_configuration.h"
#include "paddriver/support/pad_registry.h"
#include "paddriver/transport/testing/usb_simulator_fixture.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

using harvox::testing::TemporaryFolder;
using harvox::testing::UsbSimulatorFixture;

const char kStu430a[] = "USB\\VID_056A&PID_00A4\\A0001";
const char kStu430b[] = "USB\\VID_056A&PID_00A4\\A0002";
const char kStu540[] = "USB\\VID_056A&PID_00A8\\B0001";
const char kMapKey[] = "Software\\Test\\UsbMap";

// Copies the identifiers into strings, so the result outlives the map. mapFor depends on this,
// because its map is a temporary.
std::vector<std::string> entries(const UsbDeviceMap& map)
{
    std::vector<std::string> result;
    for (int i = 0; i < map.getCount(); ++i)
        result.push_back(map.getDevicePath(i));
    return result;
}

// Whether a line logged since the capture began holds the text.
bool logged(const utility_test::LogCapture& log, const std::string& text)
{
    for (const std::string& line : log.messages()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Two STU-430 pads and one STU-540 are attached (listed in that order),
// with a pad of an unknown product and one of another vendor beside them;
// the registry store is the test's own.
class UsbDeviceMapTest : public ::testing::Test {
protected:
    UsbDeviceMapTest() : mSimulator(mFolder / "usb.sock")
    {
        // The final 1 replaces a value left by an earlier test, so the variable names this test's
        // own folder.
        setenv("HARVOX_REGISTRY_DIR", mFolder.path().c_str(), 1);
        setenv("HARVOX_USB_BACKEND", ("sim:" + mFolder / "usb.sock").c_str(), 1);
        // The listing order differs from the map's order on purpose: the STU-540 comes last here
        // but first in the map. The pads at sim:2 and sim:4 each match on one of vendor and
        // product, which shows that both ids have to match.
        mSimulator.addPad(pad(kStu430a, 0x056A, 0xA4, "sim:1"));
        mSimulator.addPad(pad("USB\\VID_056A&PID_00A7\\X", 0x056A, 0xA7, "sim:2"));
        mSimulator.addPad(pad(kStu430b, 0x056A, 0xA4, "sim:3"));
        mSimulator.addPad(pad("USB\\VID_1234&PID_00A8\\Y", 0x1234, 0xA8, "sim:4"));
        mSimulator.addPad(pad(kStu540, 0x056A, 0xA8, "sim:5"));
    }
    // The socket goes away with the fixture, so the setting must not stay behind for a later test.
    ~UsbDeviceMapTest() override { unsetenv("HARVOX_USB_BACKEND"); }

    static harvox::usb::UsbInterface pad(const char* identifier, uint16_t vendor, uint16_t product,
                                          const char* path)
    {
        harvox::usb::UsbInterface listing;
        listing.identifier = identifier;
        listing.vendorId = vendor;
        listing.productId = product;
        listing.interfacePath = path;
        return listing;
    }

    std::vector<std::string> mapFor(const std::string& setting)
    {
        // The setting is written as a line of configuration text, so blanks and semicolons pass
        // through PadConfiguration before the map splits them.
        const std::string text = "[WTAVRINE]\nUSBMap = " + setting + "\n";
        PadConfiguration configuration(text.c_str(), "WTAVRINE", nullptr);
        return entries(*createUsbDeviceMap(configuration));
    }

    // The STU-540 leads because its model precedes the STU-430 in the map's table. The two STU-430
    // pads keep the order in which they were added.
    const std::vector<std::string> mAttached{kStu540, kStu430a, kStu430b};
    // Declared before the simulator, whose socket lies inside it: the folder exists when the
    // simulator starts and is removed after the simulator has ended.
    TemporaryFolder mFolder{"usb_device_map_test"};
    UsbSimulatorFixture mSimulator;
};

TEST_F(UsbDeviceMapTest, AttachedKnownPadsInProductOrder)
{
    utility_test::LogCapture log;
    // Has no USBMap value, so the factory takes the constructor without parameters.
    PadConfiguration none;
    std::unique_ptr<UsbDeviceMap> map = createUsbDeviceMap(none);
    EXPECT_EQ(mAttached, entries(*map));
    // The leading digit is the log level. The word "found" belongs to the constructor without
    // parameters, as the other one logs "loaded".
    EXPECT_TRUE(logged(log, "3 UsbDeviceMap::UsbDeviceMap(): found 3 known STU USB devices\n"));
    EXPECT_TRUE(logged(log, "4 UsbDeviceMap::UsbDeviceMap(): found USB device [2]: " + std::string(kStu430b)));

    // With three entries, 3 is the first index past the end. Both lookups are tried there and at
    // -1.
    EXPECT_EQ(nullptr, map->getDevicePath(3));
    EXPECT_EQ(nullptr, map->getDevicePath(-1));
    EXPECT_EQ(-1, map->getPortNumber(0));
    EXPECT_EQ(-3, map->getPortNumber(2));
    EXPECT_EQ(0, map->getPortNumber(3));
    EXPECT_EQ(0, map->getPortNumber(-1));
}

TEST_F(UsbDeviceMapTest, RegistryMapHoldsExactlyItsNumberedValues)
{
    HxRegKey machine = hx_reg_root(HX_REG_LOCAL_MACHINE);
    // Neither this identifier nor the plain word "second" belongs to an attached pad: entries are
    // taken as written and not checked against the system.
    ASSERT_EQ(1, WriteRegistryKeyString(machine, kMapKey, "0", "USB\\VID_056A&PID_00A5\\first"));
    ASSERT_EQ(1, WriteRegistryKeyString(machine, kMapKey, "1", "second"));
    ASSERT_EQ(1, WriteRegistryKeyString(machine, kMapKey, "3", "after a gap"));
    ASSERT_EQ(1, WriteRegistryKeyString(machine, "Software\\Test\\Empty", "1", "no zero"));

    utility_test::LogCapture log;
    const std::vector<std::string> mapped{"USB\\VID_056A&PID_00A5\\first", "second"};
    // Covers a root name in lower case and blanks around both parts. The later call with ";;"
    // covers trailing empty parts.
    EXPECT_EQ(mapped, mapFor(std::string(" registry ; hklm\\") + kMapKey + " "));
    EXPECT_TRUE(logged(log, "3 UsbDeviceMap::UsbDeviceMap(): loaded 2 USB devices\n"));
    EXPECT_TRUE(logged(log, "4 UsbDeviceMap::UsbDeviceMap(): USB device [1]: second\n"));
    EXPECT_EQ(mapped, mapFor(std::string("Registry;HKLM\\") + kMapKey + ";;"));
    // A key without a value "0", like the missing key below, gives an empty map and does not fall
    // back to the attached pads.
    EXPECT_TRUE(mapFor("registry;HKLM\\Software\\Test\\Empty").empty());
    EXPECT_TRUE(mapFor("registry;HKCU\\Software\\Missing").empty());
}

TEST_F(UsbDeviceMapTest, FileMapHoldsItsNumberedKeys)
{
    const std::string file = mFolder.write("map.ini", "0 = USB\\VID_056A&PID_00A3\\one\n1 = two\n3 = gap\n");
    EXPECT_EQ((std::vector<std::string>{"USB\\VID_056A&PID_00A3\\one", "two"}), mapFor("cfgfile; " + file));
    const std::string empty = mFolder.write("empty.ini", "1 = no zero\n");
    // The source word is matched without regard to case, and a file without key "0" counts as
    // loaded but empty.
    EXPECT_TRUE(mapFor("CFGFILE;" + empty).empty());
}

TEST_F(UsbDeviceMapTest, BadSettingsFallBackToTheAttachedPads)
{
    // HKLMX shows that the whole root name is compared and not a prefix, and the third case has an
    // empty root name. The cases with a null line fail on the number of parts or on the first
    // word, before a loader runs, so nothing is logged at level 2.
    const struct {
        const char* setting;
        const char* line;  // the level-2 line, or null when none is logged
    } cases[] = {
        {"registry;HKXX\\Software\\Test", "illegal parameter RegKey (HKXX\\Software\\Test), using default eTypeUsb"},
        {"registry;HKLMX\\Software\\Test", "illegal parameter RegKey (HKLMX\\Software\\Test)"},
        {"registry;\\Software\\Test", "illegal parameter RegKey"},
        {"cfgfile;/nonexistent/map.ini", "cannot access config file /nonexistent/map.ini, using default eTypeUsb"},
        {"registry;HKLM\\Software;extra", nullptr},
        {"registry", nullptr},
        {"registry; ;", nullptr},
        {"usb;HKLM\\Software", nullptr},
    };
    for (const auto& c : cases) {
        utility_test::LogCapture log;
        EXPECT_EQ(mAttached, mapFor(c.setting)) << c.setting;
        if (c.line != nullptr) {
            // The table does not say which loader a case reaches, so either prefix is accepted.
            EXPECT_TRUE(logged(log, std::string("2 UsbDeviceMap::UsbDeviceMap(eMapRegistry): ") + c.line) ||
                        logged(log, std::string("2 UsbDeviceMap::UsbDeviceMap(eMapCfgFile): ") + c.line))
                << c.setting << "\n"
                << log.text();
        } else {
            EXPECT_FALSE(logged(log, "2 UsbDeviceMap")) << c.setting;
        }
    }
}

// A map file is read only when it is a trusted regular file of bounded size:
// a device, a FIFO, a huge file or one that another user could change is
// refused at once (logged), and the attached pads stay the map.
TEST_F(UsbDeviceMapTest, FileMapRefusesDevicesHugeAndUntrustedFiles)
{
    const std::string fifo = mFolder / "fifo.ini";
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain read of it
    // would hang the test.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string huge = mFolder.write("huge.ini", "");
    ASSERT_EQ(0, truncate(huge.c_str(), off_t(1) << 30));  // 1 GiB, sparse
    struct Case {
        std::string file;
        const char* why;
        bool onlyAsRoot;
    };
    std::vector<Case> cases = {
        {"/dev/zero", "not a regular file", false},
        {fifo, "not a regular file", false},
        {huge, "larger than", false},
    };
    // A valid entry: if the file were read, the map would hold "planted" in place of the attached
    // pads.
    const std::string foreign = mFolder.write("foreign.ini", "0 = planted\n");
    // Changing the owner needs root. Without it the file still belongs to the user running the
    // test, and the loop skips the cases marked onlyAsRoot.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
    }
    const std::string open = mFolder.write("open.ini", "0 = planted\n");
    ASSERT_EQ(0, chmod(open.c_str(), 0666));
    cases.push_back({foreign, "not trusted", true});
    cases.push_back({open, "not trusted", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.onlyAsRoot && geteuid() != 0)
            continue;
        utility_test::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(mAttached, mapFor("cfgfile;" + c.file));
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("USBMap = cfgfile;%s refused after %.1f ms\n", c.file.c_str(),
                    std::chrono::duration<double, std::milli>(took).count());
        // Generous: the point is that nothing is read, not the speed.
        EXPECT_LT(took, std::chrono::seconds(10));
        // Two messages are expected: the reason for the refusal, and the map's own line about
        // falling back.
        EXPECT_TRUE(logged(log, c.why)) << log.text();
        EXPECT_TRUE(logged(log, "cannot access config file " + c.file)) << log.text();
    }
}

// The factory drops blank parts and passes only the three known types, so these fallbacks are
// reached by calling the constructor directly.
TEST_F(UsbDeviceMapTest, ConstructorFallbacksForEmptyParametersAndUnknownTypes)
{
    const struct {
        int type;
        const char* line;
    } cases[] = {
        {UsbDeviceMap::eMapRegistry,
         "2 UsbDeviceMap::UsbDeviceMap(eMapRegistry): missing mapping table registry, parameter RegKey, using "
         "default eTypeUsb\n"},
        {UsbDeviceMap::eMapCfgFile,
         "2 UsbDeviceMap::UsbDeviceMap(eMapCfgFile): missing config file name, using default eTypeUsb\n"},
        {7, "2 UsbDeviceMap::UsbDeviceMap(): undefined mapping table 7, using default eTypeUsb\n"},
    };
    // Every case must both list the attached pads and log its own reason.
    for (const auto& c : cases) {
        utility_test::LogCapture log;
        UsbDeviceMap map(c.type, "");
        EXPECT_EQ(mAttached, entries(map)) << c.type;
        EXPECT_TRUE(logged(log, c.line)) << log.text();
    }
}

// The setting "none" is neither "hid" nor a "sim:" path, so usbBackend() returns null. The map
// then has to come out empty and still answer lookups.
TEST(UsbDeviceMapWithoutBackend, NoPadsAreAttached)
{
    setenv("HARVOX_USB_BACKEND", "none", 1);
    UsbDeviceMap map;
    EXPECT_EQ(0, map.getCount());
    EXPECT_EQ(nullptr, map.getDevicePath(0));
    unsetenv("HARVOX_USB_BACKEND");
}

}  // namespace
