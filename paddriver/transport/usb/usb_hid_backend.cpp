// The real USB backend: hidraw through hidapi for the HID interface, libusb
// for the bulk OUT endpoint 0x01 of interface 1. Devices are matched through
// sysfs (HARVOX_SYSFS_DIR, default /sys).
#include <hidapi.h>
#include <libusb.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include "paddriver/transport/usb/usb_device.h"
#include "platform/text/utf8_codec.h"

namespace harvox::usb {

namespace {

// hasBulkInterface spells this endpoint as ep_01 in its sysfs path, so the two have to change
// together.
constexpr unsigned char kBulkOut = 0x01;
constexpr int kBulkInterface = 1;
// Applies to each libusb transfer, so a writeBulk split into several parts can take longer in
// total.
constexpr unsigned kBulkTimeoutMs = 5000;

std::string sysfsRoot()
{
    const char* root = getenv("HARVOX_SYSFS_DIR");
    return root != nullptr && *root != '\0' ? root : "/sys";
}

// A file that is missing or cannot be read gives an empty line, which the callers rely on:
// comparisons with it fail, and atoi turns it into 0.
std::string readLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The sysfs folder of the USB device that a hidraw node belongs to:
// .../<bus-port>/<bus-port>:<config>.<interface>/<hid device>/hidraw/hidrawN.
std::string usbDeviceFolder(const std::string& hidrawPath)
{
    const size_t slash = hidrawPath.rfind('/');
    // "/dev/hidraw3" gives "hidraw3", the name of the node's folder under class/hidraw.
    const std::string node = hidrawPath.substr(slash == std::string::npos ? 0 : slash + 1);
    char resolved[PATH_MAX];
    const std::string link = sysfsRoot() + "/class/hidraw/" + node + "/device";
    // The device entry is a symbolic link, and its parents mean something only after it is
    // resolved into the real device tree.
    if (realpath(link.c_str(), resolved) == nullptr) {
        return std::string();
    }
    std::string folder = resolved;
    // From .../1-1.2/1-1.2:1.0/<hid device> the first cut leaves .../1-1.2/1-1.2:1.0 and the
    // second leaves .../1-1.2.
    for (int up = 0; up < 2; ++up) {  // the HID device, then the interface
        const size_t end = folder.rfind('/');
        if (end == std::string::npos || end == 0) {
            return std::string();
        }
        folder.erase(end);
    }
    return folder;
}

// For a USB device folder this is the bus-port name, such as "1-1.2". It starts the names of the
// interface folders and stands in for a missing serial number.
std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Interface 1 of the active configuration has a bulk OUT endpoint 0x01.
bool hasBulkInterface(const std::string& deviceFolder)
{
    // With configuration 1, a device at 1-1.2 is looked up as 1-1.2/1-1.2:1.1/ep_01. If a folder
    // or file on that path is missing, the lines read are empty and the answer is false.
    const std::string configuration = readLine(deviceFolder + "/bConfigurationValue");
    const std::string endpoint =
        deviceFolder + "/" + baseName(deviceFolder) + ":" + configuration + "." + std::to_string(kBulkInterface) + "/ep_01";
    return readLine(endpoint + "/type") == "Bulk" && readLine(endpoint + "/direction") == "out";
}

// Null gives an empty string, which the caller treats as having no serial number. Values beyond
// the Unicode range are left out.
std::string utf8(const wchar_t* text)
{
    std::string result;
    for (; text != nullptr && *text != L'\0'; ++text) {
        const char32_t c = static_cast<char32_t>(*text);
        if (c <= 0x10FFFF) {
            platform::appendUtf8(c, &result);
        }
    }
    return result;
}

// Called with non-zero codes. Time-outs and stalls both end up as kUsbIoError.
int fromLibusb(int error)
{
    return error == LIBUSB_ERROR_NO_DEVICE ? kUsbGone : error == LIBUSB_ERROR_NOT_FOUND ? kUsbNotFound : kUsbIoError;
}

// Owns the HID handle and, when there is one, the bulk handle. A device with a bulk handle has to
// be destroyed before the backend, which ends the libusb context the handle belongs to.
class HidrawDevice : public UsbDevice {
public:
    HidrawDevice(hid_device* hid, std::string path, libusb_device_handle* bulk)
        : mHid(hid), mPath(std::move(path)), mBulk(bulk)
    {
    }
    ~HidrawDevice() override
    {
        // The interface is released while its handle is still open. With automatic detaching set
        // in openBulk, the release also gives the interface back to the kernel driver.
        if (mBulk != nullptr) {
            libusb_release_interface(mBulk, kBulkInterface);
            libusb_close(mBulk);
        }
        hid_close(mHid);
    }

    bool hasBulk() const override { return mBulk != nullptr; }

    int getFeature(uint8_t* report, size_t length) override
    {
        // hidapi returns the number of bytes read, report id included, so a report shorter than
        // asked for counts as a failure: 40 bytes for a length of 64 do not give kUsbOk.
        return hid_get_feature_report(mHid, report, length) == static_cast<int>(length) ? kUsbOk : failure();
    }

    int setFeature(const uint8_t* report, size_t length) override
    {
        return hid_send_feature_report(mHid, report, length) >= 0 ? kUsbOk : failure();
    }

    int readInput(uint8_t* report, size_t capacity, size_t& length, int timeoutMs) override
    {
        // Cleared first so that a failed read does not leave an old length with the caller. A
        // time-out returns 0 from hidapi and so ends as kUsbOk with length 0.
        length = 0;
        const int n = hid_read_timeout(mHid, report, capacity, timeoutMs);
        if (n < 0) {
            return failure();
        }
        length = static_cast<size_t>(n);
        return kUsbOk;
    }

    int writeOutput(const uint8_t* report, size_t length) override
    {
        return hid_write(mHid, report, length) >= 0 ? kUsbOk : failure();
    }

    int writeBulk(const uint8_t* data, size_t length) override
    {
        if (mBulk == nullptr) {
            return kUsbIoError;
        }
        size_t done = 0;
        // A transfer may move fewer bytes than asked, so the loop goes on from what was moved.
        // Zero bytes send nothing and give kUsbOk. After an error, the parts already sent are not
        // reported to the caller.
        while (done < length) {
            int moved = 0;
            // libusb takes the length as an int: 3221225472 bytes are offered as 2147483647 first
            // and, if all of those move, 1073741825 next.
            const int part = static_cast<int>(length - done > INT_MAX ? INT_MAX : length - done);
            const int error = libusb_bulk_transfer(mBulk, kBulkOut, const_cast<uint8_t*>(data + done), part, &moved,
                                                   kBulkTimeoutMs);
            if (error != 0) {
                return fromLibusb(error);
            }
            done += static_cast<size_t>(moved);
        }
        return kUsbOk;
    }

    int resetPipe() override
    {
        if (mBulk == nullptr) {
            return kUsbIoError;
        }
        const int error = libusb_clear_halt(mBulk, kBulkOut);
        return error == 0 ? kUsbOk : fromLibusb(error);
    }

private:
    // A failed hidraw call: the node is gone after an unplug.
    int failure() const { return access(mPath.c_str(), F_OK) == 0 ? kUsbIoError : kUsbGone; }

    hid_device* mHid;
    // Kept for failure(), which looks for the node to tell an unplugged pad from a failed
    // transfer.
    std::string mPath;
    // Null when the pad has no bulk interface or when it could not be opened and claimed.
    libusb_device_handle* mBulk;
};

// Listing and opening share hidapi and the libusb context, so mLock lets one of them run at a
// time. Transfers on an open device do not take this lock. The destructor's hid_exit pairs with
// the hid_init in makeHidrawBackend.
class HidrawBackend : public UsbBackend {
public:
    ~HidrawBackend() override
    {
        if (mUsb != nullptr) {
            libusb_exit(mUsb);
        }
        hid_exit();
    }

    int list(std::vector<UsbInterface>& interfaces) override
    {
        interfaces.clear();
        std::lock_guard<std::mutex> lock(mLock);
        // Zero for both ids matches every vendor and product, so the list also holds devices that
        // are not pads, and callers have to select by id.
        hid_device_info* all = hid_enumerate(0, 0);
        std::map<std::string, int> interfaceOf;  // USB device folder -> lowest HID interface listed
        for (hid_device_info* info = all; info != nullptr; info = info->next) {
            if (info->bus_type != HID_API_BUS_USB || info->path == nullptr) {
                continue;
            }
            const std::string folder = usbDeviceFolder(info->path);
            if (folder.empty()) {
                continue;
            }
            // A composite device can have several hidraw nodes in one folder. The lowest interface
            // number wins whatever the order: if interface 1 comes before interface 0, the later
            // node replaces the earlier one.
            auto seen = interfaceOf.find(folder);
            if (seen != interfaceOf.end() && seen->second <= info->interface_number) {
                continue;
            }
            UsbInterface pad;
            char prefix[32];
            snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X\\", info->vendor_id, info->product_id);
            const std::string serial = utf8(info->serial_number);
            // With a serial number A0001 the identifier ends in "\A0001", and without one it ends
            // in the bus-port name, such as "\1-1.2". The second form changes when the pad moves
            // to another port.
            pad.identifier = prefix + (serial.empty() ? baseName(folder) : serial);
            pad.vendorId = info->vendor_id;
            pad.productId = info->product_id;
            pad.interfacePath = info->path;
            pad.bulk = hasBulkInterface(folder);
            if (seen != interfaceOf.end()) {
                // Overwrites the entry where it stands, so the device keeps its place in the list.
                for (UsbInterface& listed : interfaces) {
                    if (listed.identifier == pad.identifier) {
                        listed = pad;
                    }
                }
                seen->second = info->interface_number;
            } else {
                interfaceOf[folder] = info->interface_number;
                interfaces.push_back(pad);
            }
        }
        hid_free_enumeration(all);
        return kUsbOk;
    }

    std::unique_ptr<UsbDevice> open(const UsbInterface& pad, int& status) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        hid_device* hid = hid_open_path(pad.interfacePath.c_str());
        if (hid == nullptr) {
            // A node that exists but cannot be opened, for example for lack of permission, gives
            // kUsbIoError. A node that has gone gives kUsbNotFound.
            status = access(pad.interfacePath.c_str(), F_OK) == 0 ? kUsbIoError : kUsbNotFound;
            return nullptr;
        }
        // Failing to get the bulk interface does not fail the open: the device is returned for HID
        // use, and its hasBulk() is false even though the listing said bulk.
        libusb_device_handle* bulk = pad.bulk ? openBulk(usbDeviceFolder(pad.interfacePath)) : nullptr;
        status = kUsbOk;
        return std::make_unique<HidrawDevice>(hid, pad.interfacePath, bulk);
    }

private:
    // Claims interface 1 of the USB device (bus and address from sysfs).
    // libusb is started by the first pad with a bulk interface, so a process
    // that only lists pads keeps no libusb thread or hotplug socket.
    libusb_device_handle* openBulk(const std::string& folder)
    {
        if (folder.empty()) {
            return nullptr;
        }
        if (mUsb == nullptr && libusb_init(&mUsb) != 0) {
            // Staying null lets the next open try again and keeps the destructor from ending a
            // context that was not started.
            mUsb = nullptr;  // pads still work, without bulk transfers
            return nullptr;
        }
        // Bus and address together pick out the device in libusb's list. An unreadable file gives
        // 0, and address 0 is not held by a configured USB device, so nothing matches.
        const int bus = atoi(readLine(folder + "/busnum").c_str());
        const int address = atoi(readLine(folder + "/devnum").c_str());
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(mUsb, &devices);
        libusb_device_handle* handle = nullptr;
        // A negative count means the list failed, and the loop is then skipped.
        for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
            if (libusb_get_bus_number(devices[i]) == bus && libusb_get_device_address(devices[i]) == address &&
                libusb_open(devices[i], &handle) == 0) {
                // Set before the claim, since it makes the claim itself detach a kernel driver
                // that holds the interface.
                libusb_set_auto_detach_kernel_driver(handle, 1);
                if (libusb_claim_interface(handle, kBulkInterface) != 0) {
                    libusb_close(handle);
                    // The handle was just closed, so it must not be returned to the caller.
                    handle = nullptr;
                }
            }
        }
        if (devices != nullptr) {
            // The 1 also drops the list's reference to each device. An open handle holds its own
            // reference, so the returned one stays valid.
            libusb_free_device_list(devices, 1);
        }
        return handle;
    }

    std::mutex mLock;
    libusb_context* mUsb = nullptr;
};

}  // namespace

std::unique_ptr<UsbBackend> makeHidrawBackend()
{
    // When hidapi does not start, usbBackend() stores the null under its setting, so later calls
    // in the process get null again without another try.
    if (hid_init() != 0) {
        return nullptr;
    }
    return std::make_unique<HidrawBackend>();
}

}  // namespace harvox::usb
