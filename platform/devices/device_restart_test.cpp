// Disabling and enabling USB devices through a fixture sysfs tree.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/devices/device_restart.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/usb_sysfs_tree.h"

namespace {

using namespace harvox::platform;
using harvox::testing::addUsbDevice;

// Returns the text unaltered, so a trailing newline shows in the comparisons.
std::string contentOf(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Builds a fresh sysfs tree for each test, with a hub and two devices of the same ids, of which
// just 1-2 has a serial. The code under test finds the tree through HARVOX_SYSFS_DIR, which must
// therefore be set before the first change.
class DeviceRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_SYSFS_DIR", mRoot.path().c_str(), 1);
        // An interface folder (no ids) and a hub come first in name order.
        std::filesystem::create_directories(mRoot / "bus/usb/devices/1-1:1.0");
        addUsbDevice(mRoot.path(), "1-0", "1d6b", "0002", "");
        mPlain = addUsbDevice(mRoot.path(), "1-1", "056a", "00a5", "");
        mSerial = addUsbDevice(mRoot.path(), "1-2", "056a", "00a5", "abc123");
    }
    void TearDown() override { unsetenv("HARVOX_SYSFS_DIR"); }

    harvox::testing::TemporaryFolder mRoot{"device_restart"};
    std::string mPlain;
    std::string mSerial;
};

TEST_F(DeviceRestart, TheIdsDeviceIsFoundWithoutRegardToCase)
{
    // Points at the fixture's members, whose paths SetUp has filled in by the time the table is
    // built.
    struct Case {
        const char* id;
        std::string* device;
    } cases[] = {
        {"USB\\VID_056A&PID_00A5\\ABC123", &mSerial},
        {"usb\\vid_056a&pid_00a5&mi_00\\abc123", &mSerial},
        // Without a serial (or with one the system made up) the first device of those ids.
        {"USB\\VID_056A&PID_00A5", &mPlain},
        {"USB\\VID_056A&PID_00A5\\5&2A3B&0&1", &mPlain},
    };
    for (const Case& c : cases) {
        // Each case disables and then enables, so the next one starts from an authorized device.
        // The scopes differ to show that both reach the same file.
        const DeviceStateResult off = changeDeviceState(c.id, DeviceStateChange::disable, DeviceStateScope::global);
        EXPECT_EQ(off.failure, DeviceStateFailure::none) << c.id;
        EXPECT_EQ(contentOf(*c.device + "/authorized"), "0") << c.id;
        const DeviceStateResult on =
            changeDeviceState(c.id, DeviceStateChange::enable, DeviceStateScope::configSpecific);
        EXPECT_EQ(on.failure, DeviceStateFailure::none) << c.id;
        EXPECT_EQ(contentOf(*c.device + "/authorized"), "1") << c.id;
    }
}

TEST_F(DeviceRestart, FailuresNameTheirStep)
{
    // In turn: a serial no device has, an unknown product, another bus, no vendor, an empty id and
    // one part too many.
    for (const char* id : {"USB\\VID_056A&PID_00A5\\OTHER", "USB\\VID_056A&PID_0001", "HID\\VID_056A&PID_00A5",
                           "USB\\PID_00A5", "", "USB\\VID_056A&PID_00A5\\ABC123\\more"}) {
        EXPECT_EQ(changeDeviceState(id, DeviceStateChange::disable, DeviceStateScope::global).failure,
                  DeviceStateFailure::notFound)
            << id;
    }
    // The newline is the fixture's own; a write would have left a bare digit.
    EXPECT_EQ(contentOf(mSerial + "/authorized"), "1\n");

    // A directory in place of the file makes open for writing fail even for root, whom permission
    // bits would not stop.
    std::filesystem::remove(mSerial + "/authorized");
    std::filesystem::create_directory(mSerial + "/authorized");
    const DeviceStateResult notWritten =
        changeDeviceState("USB\\VID_056A&PID_00A5\\ABC123", DeviceStateChange::disable, DeviceStateScope::global);
    EXPECT_EQ(notWritten.failure, DeviceStateFailure::callInstaller);
    EXPECT_NE(notWritten.error, 0u);

    // opendir fails with ENOENT here, which is expected to come back as Windows error 2.
    setenv("HARVOX_SYSFS_DIR", (mRoot / "missing").c_str(), 1);
    const DeviceStateResult noList =
        changeDeviceState("USB\\VID_056A&PID_00A5", DeviceStateChange::disable, DeviceStateScope::global);
    EXPECT_EQ(noList.failure, DeviceStateFailure::listDevices);
    EXPECT_EQ(noList.error, 2u);
}

}  // namespace
