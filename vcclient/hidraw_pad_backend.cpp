/*
 * Finds pads through sysfs and talks to them through hidraw and usbfs nodes. listHidrawPads walks
 * the hidraw entries and describe turns each matching one into a HidrawPad with its node names, id
 * and bulk interface. findPad opens the first of these that it can and wraps it in a
 * HidrawPadDevice, which then tries to claim the bulk interface. Reports and features go through
 * the hidraw descriptor, bulk data through the usbfs one, which exists only after a successful
 * claim.
 */
#include "vcclient/hidraw_pad_backend.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/threads/poll_wait.h"
#include "vcclient/trace.h"

namespace zerr {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kBusUsb = 3;
// Upper bound for one bulk transfer; bulkChunkSize rounds it down to whole packets.
constexpr size_t kBulkLimit = 16384;
constexpr unsigned kBulkTimeoutMs = 5000;
constexpr unsigned kBulkOut = 0x01;

// A variable that is set but empty counts as unset and gives the fallback.
std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A missing or unreadable file gives an empty string, which callers take as "attribute absent".
std::string readLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Returns -1 when the file is missing or does not start with a hex number; "ff" gives 255.
long readHex(const fs::path& file)
{
    const std::string text = readLine(file);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    return text.empty() || end == text.c_str() ? -1 : value;
}

// HID_ID=0003:0000056A:000000A5 of the uevent file.
bool readHidId(const fs::path& uevent, unsigned* bus, unsigned* vendor, unsigned* product)
{
    std::ifstream in(uevent);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("HID_ID=", 0) == 0) {
            // Skips the 7 characters of "HID_ID="; the example above gives bus 3, vendor 0x56A and
            // product 0xA5.
            return std::sscanf(line.c_str() + 7, "%x:%x:%x", bus, vendor, product) == 3;
        }
    }
    return false;
}

// The second group is accepted on interface 0 only, so its other HID interfaces are not listed as
// further pads. An unreadable interface number arrives as -1 and fails there too.
bool productMatches(unsigned product, int interfaceNumber)
{
    switch (product) {
    case padvocab::usb::kStu500:
    case padvocab::usb::kStu300:
    case padvocab::usb::kStu430:
        return true;
    case padvocab::usb::kStu520:
    case padvocab::usb::kStu530:
    case padvocab::usb::kStu540:
        return interfaceNumber == 0;
    default:
        return false;
    }
}

// The vendor-class interface of the USB device with a bulk OUT endpoint 1.
void findBulkInterface(const fs::path& usbDevice, HidrawPad* pad)
{
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and the pad's bulk fields stay as they were.
    for (const fs::directory_entry& entry : fs::directory_iterator(usbDevice, error)) {
        const fs::path endpoint = entry.path() / "ep_01";
        // Entries that are not interfaces lack these files, so readHex gives -1 and they are
        // skipped.
        if (readHex(entry.path() / "bInterfaceClass") != 0xff || readLine(endpoint / "type") != "Bulk" ||
            readLine(endpoint / "direction") != "out") {
            continue;
        }
        trace(5, "Child device ID: %s", entry.path().filename().c_str());
        pad->bulkInterface = static_cast<int>(readHex(entry.path() / "bInterfaceNumber"));
        // An unreadable size (-1) becomes 0, which openBulk treats as no bulk interface.
        pad->bulkMaxPacket = static_cast<uint16_t>(std::max(0L, readHex(endpoint / "wMaxPacketSize")));
        return;
    }
}

bool describe(const fs::path& hidrawEntry, HidrawPad* pad)
{
    unsigned bus = 0, vendor = 0, product = 0;
    if (!readHidId(hidrawEntry / "device" / "uevent", &bus, &vendor, &product) || bus != kBusUsb ||
        vendor != padvocab::usb::kVendorId) {
        return false;
    }
    std::error_code error;
    // The "device" entry is a symbolic link. It must be resolved first, because the parent steps
    // below climb the real device tree: HID device, USB interface, USB device.
    const fs::path hidDevice = fs::canonical(hidrawEntry / "device", error);
    if (error) {
        return false;
    }
    const fs::path usbInterface = hidDevice.parent_path();
    const fs::path usbDevice = usbInterface.parent_path();
    trace(5, "Parent device ID: %s", usbInterface.filename().c_str());
    trace(5, "Parent device ID: %s", usbDevice.filename().c_str());
    pad->interfaceNumber = static_cast<int>(readHex(usbInterface / "bInterfaceNumber"));
    if (!productMatches(product, pad->interfaceNumber)) {
        return false;
    }
    pad->node = hidrawEntry.filename();
    pad->productId = static_cast<uint16_t>(product);
    std::string serial = readLine(usbDevice / "serial");
    // Without a serial number the device's sysfs directory name completes the instance id.
    if (serial.empty()) {
        serial = usbDevice.filename();
    }
    char id[64];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X\\", vendor, product);
    pad->instanceId = id + serial;
    findBulkInterface(usbDevice, pad);
    char usbNode[32];
    // Bus 1 and device 7 give "bus/usb/001/007", relative to the device root that openBulk puts in
    // front.
    std::snprintf(usbNode, sizeof usbNode, "bus/usb/%03ld/%03ld",
                  std::strtol(readLine(usbDevice / "busnum").c_str(), nullptr, 10),
                  std::strtol(readLine(usbDevice / "devnum").c_str(), nullptr, 10));
    pad->usbNode = usbNode;
    return true;
}

// Owns both descriptors. mUsb is -1 unless the bulk interface is open and claimed, and hasBulk and
// the destructor rely on that.
class HidrawPadDevice : public HidPadDevice {
public:
    HidrawPadDevice(int hid, const HidrawPad& pad) : mHid(hid), mPad(pad) {}
    ~HidrawPadDevice() override
    {
        if (mUsb >= 0) {
            unsigned number = static_cast<unsigned>(mPad.bulkInterface);
            // The release needs the open descriptor, so it comes before the close.
            ioctl(mUsb, USBDEVFS_RELEASEINTERFACE, &number);
            close(mUsb);
        }
        close(mHid);
    }

    // Opens and claims the bulk interface; false (logged) when it cannot.
    void openBulk(const std::string& devRoot)
    {
        if (mPad.bulkInterface < 0 || mPad.bulkMaxPacket == 0) {
            trace(1, "Bulk interface not found");
            return;
        }
        const std::string path = devRoot + "/" + mPad.usbNode;
        trace(5, "Bulk interface found: %s", path.c_str());
        const int usb = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (usb < 0) {
            trace(1, "Cannot open bulk device, error %ld", static_cast<long>(errno));
            return;
        }
        unsigned number = static_cast<unsigned>(mPad.bulkInterface);
        if (ioctl(usb, USBDEVFS_CLAIMINTERFACE, &number) != 0) {
            trace(1, "WinUsbInitialize() failed, error %ld", static_cast<long>(errno));
            close(usb);
            return;
        }
        trace(1, "Bulk transfer supported");
        // Set only after the claim succeeded; each failure above leaves -1, and the pad still
        // works without bulk.
        mUsb = usb;
    }

    // Blocks until a report, a stop or an error. End of file, ENODEV, EIO and ESHUTDOWN are all
    // reported as kErrorDeviceNotConnected, other failures as their errno.
    Read readReport(int stopEvent, uint8_t* buffer, size_t size, size_t* length, long* error) override
    {
        for (;;) {
            harvox::platform::WaitItem items[2] = {{stopEvent, harvox::platform::kWaitReadable, 0},
                                                   {mHid, harvox::platform::kWaitReadable, 0}};
            trace(5, "Calling WaitForMultipleObjects()");
            if (harvox::platform::waitForAny(items, 2, -1) < 0) {
                *error = errno;
                return Read::failed;
            }
            // Checked before the pad, so a stop wins even when a report is waiting.
            if (items[0].found != 0) {
                return Read::stopped;
            }
            const ssize_t got = read(mHid, buffer, size);
            if (got > 0) {
                *length = static_cast<size_t>(got);
                return Read::report;
            }
            // The node is open non-blocking, so a wake without data, or an interrupted read, just
            // waits again.
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            *error = got == 0 || errno == ENODEV || errno == EIO || errno == ESHUTDOWN ? kErrorDeviceNotConnected
                                                                                     : errno;
            return Read::failed;
        }
    }

    bool getFeature(uint8_t* report, size_t size, size_t* length, long* error) override
    {
        // The buffer size is part of the request code; the result is the number of bytes filled
        // in.
        const int got = ioctl(mHid, HIDIOCGFEATURE(size), report);
        if (got < 0) {
            *error = errno;
            return false;
        }
        *length = static_cast<size_t>(got);
        return true;
    }

    bool setFeature(const uint8_t* report, size_t length, long* error) override
    {
        if (ioctl(mHid, HIDIOCSFEATURE(length), report) < 0) {
            *error = errno;
            return false;
        }
        return true;
    }

    bool hasBulk() const override { return mUsb >= 0; }

    bool writeBulk(const uint8_t* data, size_t length, long* error) override
    {
        // With 64-byte packets, 40000 bytes go out as 16384, 16384 and 7232. A length of 0 sends
        // nothing and succeeds.
        const size_t chunk = bulkChunkSize(mPad.bulkMaxPacket);
        for (size_t offset = 0; offset < length; offset += chunk) {
            usbdevfs_bulktransfer transfer{};
            transfer.ep = kBulkOut;
            transfer.len = static_cast<unsigned>(std::min(chunk, length - offset));
            transfer.timeout = kBulkTimeoutMs;
            transfer.data = const_cast<uint8_t*>(data + offset);
            if (ioctl(mUsb, USBDEVFS_BULK, &transfer) != static_cast<int>(transfer.len)) {
                *error = errno;
                return false;
            }
        }
        return true;
    }

    void resetBulk() override
    {
        unsigned endpoint = kBulkOut;
        ioctl(mUsb, USBDEVFS_CLEAR_HALT, &endpoint);
    }

    std::string instanceId() const override { return mPad.instanceId; }

private:
    int mHid;
    int mUsb = -1;
    HidrawPad mPad;
};

class HidrawPadBackend : public HidPadBackend {
public:
    // A pad that cannot be opened is logged and the next one tried. The stop flag is looked at
    // before each open, and a stop gives null like finding no pad.
    std::unique_ptr<HidPadDevice> findPad(const std::atomic<bool>& stop) override
    {
        const std::string devRoot = setting("HARVOX_DEV_DIR", "/dev");
        for (const HidrawPad& pad : listHidrawPads(setting("HARVOX_SYSFS_DIR", "/sys"))) {
            if (stop) {
                break;
            }
            const std::string path = devRoot + "/" + pad.node;
            trace(5, "DevicePath: %s", path.c_str());
            // O_NONBLOCK matters to readReport: its read must not block after the wait, or the
            // stop event would go unseen.
            const int hid = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (hid < 0) {
                trace(1, "found Tavrine, but cannot open, error %ld", static_cast<long>(errno));
                continue;
            }
            auto device = std::make_unique<HidrawPadDevice>(hid, pad);
            device->openBulk(devRoot);
            return device;
        }
        return nullptr;
    }
};

}  // namespace

std::vector<HidrawPad> listHidrawPads(const std::string& sysfsRoot)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(sysfsRoot) / "class" / "hidraw", error)) {
        // This filter also guarantees the six characters that the number lambda below skips.
        if (entry.path().filename().string().rfind("hidraw", 0) == 0) {
            entries.push_back(entry.path());
        }
    }
    auto number = [](const fs::path& path) { return std::strtol(path.filename().c_str() + 6, nullptr, 10); };
    // Directory order is unspecified; sorting by number makes the first pad predictable and puts
    // hidraw2 before hidraw10, which a text sort would not.
    std::sort(entries.begin(), entries.end(),
              [&](const fs::path& a, const fs::path& b) { return number(a) < number(b); });
    std::vector<HidrawPad> pads;
    for (const fs::path& entry : entries) {
        // A fresh object for each entry, because describe may have filled in some fields before it
        // returns false.
        HidrawPad pad;
        if (describe(entry, &pad)) {
            pads.push_back(pad);
        }
    }
    return pads;
}

std::unique_ptr<HidPadBackend> makeHidrawPadBackend() { return std::make_unique<HidrawPadBackend>(); }

// Whole packets only, so that no transfer but the last ends in a short packet: 1000 gives 16000,
// 512 gives 16384. The guard avoids a division by zero, and for sizes above the limit a chunk of
// 0, with which writeBulk would never advance.
size_t bulkChunkSize(uint16_t maxPacket)
{
    if (maxPacket == 0 || maxPacket > kBulkLimit) {
        return kBulkLimit;
    }
    return kBulkLimit / maxPacket * maxPacket;
}

}  // namespace zerr
