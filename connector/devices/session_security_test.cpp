// The session-security setting of USB pads: written before a capture with
// a restart of the device and a new pad object, removed at shutdown; a
// registry of its own and a sysfs fixture stand for the machine.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "foundation/image/image.h"
#include "padaccess/testing/fake_tablet_test.h"
#include "padaccess/testing/pad_test_support.h"
#include "connector/devices/tablet_devices.h"
#include "platform/registry/registry_store.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/usb_sysfs_tree.h"

namespace {

using namespace harvox::padaccess;
using pad_test::FakePad;
using pad_test::Lines;

// SetUp creates this key, while the code under test derives its own spelling from the pad's path,
// so kKeyOfPath is the one expected in log lines.
const char kKey[] = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_056A&PID_00A5\\ABC123\\Device Parameters";
// The key as the pad's device path names it (the registry ignores case).
const char kKeyOfPath[] = "SYSTEM\\CurrentControlSet\\Enum\\usb\\vid_056a&pid_00a5\\abc123\\Device Parameters";
// Between the "#" marks stand the parts of the device id: "usb", "vid_056a&pid_00a5" and "abc123"
// become "usb\vid_056a&pid_00a5\abc123", the id seen in the "device not found" message below.
const char kPath[] = "\\\\?\\usb#vid_056a&pid_00a5#abc123#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

struct Ignore : CaptureListener {
    void onSample(const CaptureSample*) override {}
    void onDeviceFailed() override {}
};

// Both the first opening and the reopening after a restart come through here, with the
// configuration passed on unchanged, so a test can compare the entries of FakePad::made().
KVTabletIF* makeFake(const char* configuration)
{
    return new FakePad("KVTabletWTavrine", configuration);
}

// Each test opens a pad through mTable and looks at three traces of a capture: the registry value,
// the sysfs "authorized" file and the number of pads made. The logger and the table are declared
// before devices, which is given pointers to both.
class SessionSecurity : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakePad::resetAll();
        // Both are needed for the setting to be touched: the handle shows a USB pad, and the id is
        // then taken from the path.
        FakePad::next().hardwareHandle = "USB\\VID_056A&PID_00A5\\ABC123";
        FakePad::next().devicePath = kPath;
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_SYSFS_DIR", mFolder.path().c_str(), 1);
        mDevice = harvox::testing::addUsbDevice(mFolder.path(), "3-1", "056a", "00a5", "abc123");
        // Only the key is created, without the value, so a test that does not call setValue starts
        // with the value "absent".
        HxRegKey key = nullptr;
        ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), kKey, HX_REG_ACCESS_ALL, &key, nullptr), 0);
        hx_reg_close_key(key);
    }
    void TearDown() override
    {
        unsetenv("HARVOX_REGISTRY_DIR");
        unsetenv("HARVOX_SYSFS_DIR");
    }

    void setValue(uint32_t type, uint32_t value)
    {
        HxRegKey key = nullptr;
        ASSERT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), kKey, HX_REG_ACCESS_ALL, &key), 0);
        // Four bytes are written whatever the type, so a binary 1 differs from a DWORD 1 in its
        // type alone.
        hx_reg_set_value(key, "SessionSecurityEnabled", type, &value, sizeof value);
        hx_reg_close_key(key);
    }
    // "absent", or the value's type and number.
    std::string value()
    {
        HxRegKey key = nullptr;
        if (hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), kKey, HX_REG_ACCESS_READ, &key) != 0) {
            return "no key";
        }
        uint32_t type = 0, data = 0, size = sizeof data;
        const long error = hx_reg_query_value(key, "SessionSecurityEnabled", &type, &data, &size);
        hx_reg_close_key(key);
        // A DWORD (type 4) holding 0 reads "4:0", the state expected after the setting has been
        // switched off.
        return error != 0 ? "absent" : std::to_string(type) + ":" + std::to_string(data);
    }
    // The raw text, newline included: the fixture's file reads "1\n" and one written by a restart
    // reads "1", which tells a restarted device from an untouched one.
    std::string authorized() const { return pad_test::readAll(mDevice + "/authorized"); }
    // Starts and stops a capture on a freshly opened device; the pad
    // object that captured.
    FakePad* capture()
    {
        std::unique_ptr<CaptureDevice> device(devices.openDefault(false));
        if (!device) {
            return nullptr;
        }
        FakePad* opened = FakePad::alive().back();
        Ignore listener;
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(device->startCapture(&listener, true)) << device->getErrorText();
        FakePad* capturing = FakePad::alive().back();
        device->stopCapture();
        return capturing == opened ? opened : capturing;
    }

    harvox::testing::TemporaryFolder mFolder{"session_security"};
    std::string mDevice;
    const KVTabletClassTable mTable = {{"Tolvane", "KVTabletWTavrine", makeFake, nullptr}};
    Lines logger;
    KVTabletDevices devices{&logger, &mTable};
};

TEST_F(SessionSecurity, SwitchedOffWithARestartAndANewPad)
{
    // The value is on in the first round; in the second it has the wrong type, which is logged and
    // then overwritten as a DWORD 0.
    for (uint32_t type : {uint32_t(HX_REG_DWORD), uint32_t(HX_REG_BINARY)}) {
        setValue(type, 1);
        // Puts the file back to the fixture's "1\n", so that the second round cannot pass on what
        // the first one wrote.
        std::filesystem::remove(mDevice + "/authorized");
        harvox::testing::addUsbDevice(mFolder.path(), "3-1", "056a", "00a5", "abc123");
        ASSERT_TRUE(capture());
        EXPECT_EQ(value(), "4:0");
        // Written anew: 0, then 1 again.
        EXPECT_EQ(authorized(), "1");
        // The pad was made a second time from the same class and configuration.
        EXPECT_EQ(FakePad::made().size(), 2u);
        EXPECT_EQ(FakePad::made()[1], FakePad::made()[0]);
        FakePad::made().clear();
    }
    EXPECT_NE(logger.text.find("value of SessionSecurityEnabled in HKLM\\" + std::string(kKeyOfPath) + " has wrong type|"),
              std::string::npos)
        << logger.text;

    // The value is deleted, not set back to the 1 it held before the captures.
    devices.shutdown();
    EXPECT_EQ(value(), "absent");
}

TEST_F(SessionSecurity, AValueMissingCountsAsOn)
{
    ASSERT_TRUE(capture());
    EXPECT_EQ(value(), "4:0");
    EXPECT_EQ(FakePad::made().size(), 2u);
    // A missing value is an ordinary case, so the failed query must leave no message.
    EXPECT_EQ(logger.text.find("RegQueryValueEx"), std::string::npos) << logger.text;
}

TEST_F(SessionSecurity, AlreadyOffChangesNothing)
{
    setValue(HX_REG_DWORD, 0);
    ASSERT_TRUE(capture());
    EXPECT_EQ(FakePad::made().size(), 1u);
    // The newline is still there, so the file was not rewritten and the device not restarted.
    EXPECT_EQ(authorized(), "1\n");
}

TEST_F(SessionSecurity, PadsThatAreNotUsbPadsLeaveTheRegistryAlone)
{
    struct Case {
        const char* handle;
        const char* path;
        const char* logged;
    } cases[] = {
        {"HID\\VID_056A&PID_00A5", kPath, ""},
        {"", kPath, ""},
        {"usb\\VID_056A&PID_00A5\\ABC123", "", "getDevicePathname() failed|"},
        {"usb\\VID_056A&PID_00A5\\ABC123", "/dev/hidraw0",
         "unrecognized device path: /dev/hidraw0\n|cannot convert device pathname to device ID|"},
    };
    // The first two handles do not name a USB pad and are passed over silently. The lower-case
    // "usb" of the other two is accepted, so the path is looked at, and an empty or unrecognized
    // one is logged. In each case the capture runs on the first pad.
    for (const Case& c : cases) {
        FakePad::resetAll();
        logger.text.clear();
        FakePad::next().hardwareHandle = c.handle;
        FakePad::next().devicePath = c.path;
        ASSERT_TRUE(capture());
        EXPECT_EQ(value(), "absent") << c.handle;
        EXPECT_EQ(FakePad::made().size(), 1u) << c.handle;
        EXPECT_EQ(logger.text, c.logged) << c.handle;
    }
    EXPECT_EQ(authorized(), "1\n");
}

TEST_F(SessionSecurity, FailuresAreLoggedAndTheCaptureGoesOn)
{
    // The device is not there to restart.
    std::filesystem::remove_all(mDevice);
    std::filesystem::create_directories(mFolder / "bus/usb/devices");
    // The value is still written here; only the restart fails, and the capture goes on after the
    // message.
    ASSERT_TRUE(capture());
    EXPECT_EQ(logger.text,
              "device not found: usb\\vid_056a&pid_00a5\\abc123|cannot activate new security setting|");

    // Nor is its key.
    logger.text.clear();
    HxRegKey key = nullptr;
    // The parent is opened because a key is deleted by its name below an open one.
    hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_056A&PID_00A5",
                    HX_REG_ACCESS_ALL, &key);
    hx_reg_delete_key(key, "ABC123\\Device Parameters");
    hx_reg_close_key(key);
    FakePad::made().clear();
    ASSERT_TRUE(capture());
    // Nothing could be written, so there was no reason to restart, and the pad first opened does
    // the capture.
    EXPECT_EQ(FakePad::made().size(), 1u);
    EXPECT_EQ(logger.text, "cannot open registry key HKLM\\" + std::string(kKeyOfPath) + ", error 2|");
}

TEST_F(SessionSecurity, NoPadAfterAFailedReopening)
{
    std::unique_ptr<CaptureDevice> device(devices.openDefault(false));
    ASSERT_TRUE(device);
    // Set after openDefault, so the first pad opens and only the one made during startCapture
    // fails.
    FakePad::next().loadStatus = -28;
    Ignore listener;
    EXPECT_FALSE(device->startCapture(&listener, true));
    EXPECT_STREQ(device->getErrorText(), "no capture device found");
    EXPECT_TRUE(FakePad::alive().empty());
    const CaptureDeviceInfo* info = device->info();
    EXPECT_EQ(info->captureWidth + info->pressureLevels + info->sampleRate, 0);
    EXPECT_EQ(info->className, "");
    de::quorvel::nubex::Image image;
    EXPECT_FALSE(device->setImage(image, true));
    EXPECT_STREQ(device->getErrorText(), "no capture device found");
    // Without a pad this call does nothing, and stopCapture reports success even though no capture
    // runs.
    device->setCaptureArea(0, 0, 1000, 1000);
    EXPECT_TRUE(device->stopCapture());

    // The next capture tries again.
    FakePad::next().loadStatus = 0;
    // With no pad held, startCapture skips the registry check and goes straight to reopening,
    // using the class and configuration it remembered. A failed connect again leaves the device
    // without a pad, so the third attempt can still succeed.
    FakePad::next().connectStatus = -25;
    EXPECT_FALSE(device->startCapture(&listener, true));
    EXPECT_STREQ(device->getErrorText(), "connect() failed, error -25");
    FakePad::next().connectStatus = 0;
    EXPECT_TRUE(device->startCapture(&listener, true));
    EXPECT_EQ(device->info()->className, "KVTabletWTavrine");
    device->stopCapture();
}

}  // namespace
