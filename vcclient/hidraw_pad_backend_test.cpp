/*
 * Builds a small sysfs tree and device folder out of ordinary files and runs the hidraw backend
 * against them, so no pad is needed. SysfsTree writes the attributes, and the Hidraw fixture fills
 * the tree with matching pads and near misses, then points the two environment variables at its
 * folders. The listing test reads the tree alone. The two opening tests also create plain files as
 * device nodes: these open, but take no ioctl, which leads the backend into its failure paths. The
 * chunk sizes are tested without any files.
 */
#include "vcclient/hidraw_pad_backend.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/temporary_folder.h"
#include "vcclient/testing/trace_capture.h"

namespace zerr::testing {
namespace {

namespace fs = std::filesystem;

// What an ioctl on a regular file gives here (ENOTTY; an emulator may say
// ENOSYS).
long ioctlErrorOnAFile(const std::string& file)
{
    // The temporary stream closes at the end of this statement, so the file exists and holds its
    // byte before open() runs.
    std::ofstream(file).put('x');
    const int descriptor = open(file.c_str(), O_RDWR);
    uint8_t report[256] = {};
    const int result = ioctl(descriptor, HIDIOCGFEATURE(sizeof report), report);
    // errno is read before close(), which could overwrite it.
    const long error = result < 0 ? errno : 0;
    close(descriptor);
    return error;
}

// A sysfs fixture: USB devices with HID interfaces (each with its hidraw
// node) and vendor interfaces with an endpoint 1.
class SysfsTree {
public:
    explicit SysfsTree(const std::string& root) : mRoot(root) {}

    fs::path usbDevice(const std::string& name, int busnum, int devnum, const std::string& serial)
    {
        // Both kinds of interface are later created below this folder, as the listing has to get
        // from a HID interface to its USB device and on to the bulk interface beside it.
        const fs::path device = fs::path(mRoot) / "devices/pci0000:00/0000:00:14.0/usb1" / name;
        fs::create_directories(device);
        write(device / "busnum", std::to_string(busnum));
        write(device / "devnum", std::to_string(devnum));
        // Without a serial the attribute file is missing altogether, and the instance id then ends
        // in the device name: "1-4.2" in the listing test.
        if (!serial.empty()) {
            write(device / "serial", serial);
        }
        return device;
    }
    void hidInterface(const fs::path& device, int number, const char* hidId, int hidraw)
    {
        // Interface folders are named device, configuration, interface: number 0 of device "1-1"
        // becomes "1-1:1.0".
        const fs::path usbInterface = device / (device.filename().string() + ":1." + std::to_string(number));
        // The folder name carries the same ids whatever hidId says, so a listing that matched on
        // the name instead of HID_ID would accept the wrong devices and fail the test.
        const fs::path hid = usbInterface / ("0003:056A:00A5.000" + std::to_string(hidraw));
        fs::create_directories(hid);
        // The leading zero gives the two digits of the attribute for numbers up to 9.
        write(usbInterface / "bInterfaceNumber", "0" + std::to_string(number));
        write(usbInterface / "bInterfaceClass", "03");
        write(hid / "uevent", std::string("DRIVER=hid-generic\nHID_ID=") + hidId + "\nHID_NAME=Pad\n");
        const fs::path node = fs::path(mRoot) / "class/hidraw" / ("hidraw" + std::to_string(hidraw));
        fs::create_directories(node);
        // The link stores the target as given, so the root must be an absolute path; a relative
        // one would be resolved from the link's own folder.
        fs::create_directory_symlink(hid, node / "device");
    }
    // Class, endpoint type and direction are parameters so that a test can build an interface that
    // differs from a bulk one in a single attribute.
    void endpointInterface(const fs::path& device, int number, const char* cls, const char* type, const char* direction)
    {
        const fs::path usbInterface = device / (device.filename().string() + ":1." + std::to_string(number));
        fs::create_directories(usbInterface / "ep_01");
        write(usbInterface / "bInterfaceNumber", "0" + std::to_string(number));
        write(usbInterface / "bInterfaceClass", cls);
        write(usbInterface / "ep_01/type", type);
        write(usbInterface / "ep_01/direction", direction);
        // The attribute is hexadecimal: 0040 is the packet size 64 that the listing test expects.
        write(usbInterface / "ep_01/wMaxPacketSize", "0040");
    }

private:
    // Adds the newline that sysfs attributes end with, so the reader has to strip it. The folder
    // must exist already, since a stream creates none and would fail silently.
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }
    std::string mRoot;
};

// Four USB devices with seven hidraw nodes, of which 2, 3 and 10 match; the other four each break
// one matching rule.
class Hidraw : public ::testing::Test {
protected:
    Hidraw()
    {
        const fs::path stu530 = mTree.usbDevice("1-1", 1, 4, "S530");
        mTree.hidInterface(stu530, 1, "0003:0000056A:000000A5", 1);  // not interface 0
        mTree.hidInterface(stu530, 0, "0003:0000056A:000000A5", 2);
        mTree.endpointInterface(stu530, 2, "ff", "Bulk", "out");
        const fs::path other = mTree.usbDevice("1-2", 1, 5, "K");
        mTree.hidInterface(other, 0, "0003:0000045E:000000A5", 0);  // another vendor
        mTree.hidInterface(other, 1, "0003:0000056A:000000A6", 4);  // another product
        mTree.hidInterface(other, 2, "0005:0000056A:000000A2", 5);  // not USB
        const fs::path stu500 = mTree.usbDevice("1-3", 1, 6, "S500");
        mTree.hidInterface(stu500, 2, "0003:0000056A:000000A1", 3);  // any interface
        const fs::path stu540 = mTree.usbDevice("1-4.2", 2, 17, "");
        mTree.hidInterface(stu540, 0, "0003:0000056A:000000A8", 10);
        mTree.endpointInterface(stu540, 1, "ff", "Interrupt", "out");  // no bulk endpoint
        // The variables are process-wide and outlive the fixture; each new fixture overwrites them
        // with its own folders.
        setenv("HARVOX_SYSFS_DIR", (mFolder / "sys").c_str(), 1);
        setenv("HARVOX_DEV_DIR", (mFolder / "dev").c_str(), 1);
        fs::create_directories(mFolder / "dev");
    }

    harvox::testing::TemporaryFolder mFolder{"zerr64-hidraw"};
    // Declared after mFolder because its initializer uses the folder's path.
    SysfsTree mTree{mFolder / "sys"};
};

// Node 10 is there for the order: sorted as text, "hidraw10" would come before "hidraw2".
TEST_F(Hidraw, OnlyTheStuPadsHidInterfacesMatchInNodeOrder)
{
    const std::vector<HidrawPad> pads = listHidrawPads(mFolder / "sys");
    // Fatal, because the loop below indexes the three expected rows by the number of pads found.
    ASSERT_EQ(pads.size(), 3u);
    const struct {
        const char* node;
        uint16_t product;
        int interfaceNumber;
        const char* instanceId;
        int bulkInterface;
        uint16_t maxPacket;
        const char* usbNode;
    } expected[] = {
        {"hidraw2", 0xA5, 0, "USB\\VID_056A&PID_00A5\\S530", 2, 64, "bus/usb/001/004"},
        {"hidraw3", 0xA1, 2, "USB\\VID_056A&PID_00A1\\S500", -1, 0, "bus/usb/001/006"},
        {"hidraw10", 0xA8, 0, "USB\\VID_056A&PID_00A8\\1-4.2", -1, 0, "bus/usb/002/017"},
    };
    for (size_t i = 0; i < pads.size(); ++i) {
        EXPECT_EQ(pads[i].node, expected[i].node);
        EXPECT_EQ(pads[i].productId, expected[i].product);
        EXPECT_EQ(pads[i].interfaceNumber, expected[i].interfaceNumber);
        EXPECT_EQ(pads[i].instanceId, expected[i].instanceId);
        EXPECT_EQ(pads[i].bulkInterface, expected[i].bulkInterface) << pads[i].node;
        EXPECT_EQ(pads[i].bulkMaxPacket, expected[i].maxPacket) << pads[i].node;
        EXPECT_EQ(pads[i].usbNode, expected[i].usbNode);
    }
    // A root that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(listHidrawPads(mFolder / "nothing").empty());
}

TEST_F(Hidraw, TheFirstPadThatOpensIsTakenAndAFailedClaimLeavesItWithoutBulk)
{
    TraceCapture trace(1);
    std::ofstream(mFolder / "dev/hidraw3");  // hidraw2 is missing
    fs::create_directories(mFolder / "dev/bus/usb/001");
    std::ofstream(mFolder / "dev/bus/usb/001/006");
    std::atomic<bool> stop{false};
    // The backend is a temporary that is gone after this statement, so the device has to work
    // without it.
    std::unique_ptr<HidPadDevice> device = makeHidrawPadBackend()->findPad(stop);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->instanceId(), "USB\\VID_056A&PID_00A1\\S500");
    EXPECT_FALSE(device->hasBulk());
    // Error 2 is ENOENT: hidraw2 is tried first and has no node, and the search goes on to
    // hidraw3.
    EXPECT_EQ(trace.count("found Tavrine, but cannot open, error 2"), 1u);
    // Device 1-3 has no vendor interface in the tree, so bulk is missing although its usbfs file
    // exists.
    EXPECT_EQ(trace.count("Bulk interface not found"), 1u);

    // A regular file takes no ioctl: the request fails and is reported.
    uint8_t report[256] = {0x09};
    size_t length = 0;
    long error = 0;
    EXPECT_FALSE(device->getFeature(report, sizeof report, &length, &error));
    EXPECT_EQ(error, ioctlErrorOnAFile(mFolder / "probe"));
}

TEST_F(Hidraw, TheBulkInterfaceMustBeClaimed)
{
    TraceCapture trace(1);
    // This time hidraw2 opens. Its device has bulk interface 2, so the search ends here and the
    // backend goes on to the claim.
    std::ofstream(mFolder / "dev/hidraw2");
    fs::create_directories(mFolder / "dev/bus/usb/001");
    std::ofstream(mFolder / "dev/bus/usb/001/004");
    std::atomic<bool> stop{false};
    std::unique_ptr<HidPadDevice> device = makeHidrawPadBackend()->findPad(stop);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->hasBulk());
    // The claim fails on a plain file (the number depends on the platform).
    const std::vector<std::string> lines = trace.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                // rfind() from position 0 can match only at the start, which makes
                                // this a prefix test.
                                return line.rfind("ZERR: WinUsbInitialize() failed, error ", 0) == 0;
                            }),
              1);
}

TEST(HidrawBulk, ChunksAreMultiplesOfThePacketSizeUpTo16KiB)
{
    // The chunk is the largest multiple within 16384: 16 packets of 1000 give 16000, and 5461
    // packets of 3 give 16383. A packet size of 0 must not be divided by and gives the full 16384.
    const struct {
        uint16_t maxPacket;
        size_t chunk;
    } cases[] = {{64, 16384}, {512, 16384}, {1000, 16000}, {0, 16384}, {3, 16383}};
    for (const auto& c : cases) {
        EXPECT_EQ(bulkChunkSize(c.maxPacket), c.chunk) << c.maxPacket;
    }
}

}  // namespace
}  // namespace zerr::testing
