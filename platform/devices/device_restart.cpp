/*
 * Switches a USB device on or off by writing one digit to its sysfs "authorized" file.
 * changeDeviceState lists the device folders, sorts their names, parses the instance id into
 * vendor, product and optional serial, and takes the first folder whose attributes match. No state
 * is kept between calls, so each one reads the tree and HARVOX_SYSFS_DIR afresh. The result names
 * the step that failed; listing comes first, so a missing folder is reported even for a malformed
 * id.
 */
#include "platform/devices/device_restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "platform/base/error_numbers.h"

namespace harvox::platform {

namespace {

// What a USB instance id asks of the device; serial empty: any.
struct UsbIdentity {
    std::string vendor;
    std::string product;
    std::string serial;
};

// Empty parts are kept, so an empty text gives one empty part and the number of parts is one more
// than that of the separators.
std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

bool sameText(const std::string& a, const std::string& b)
{
    // The sizes go first, as strncasecmp over a.size() characters alone would accept a longer b.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// "USB\VID_056A&PID_00A5\SERIAL". An instance part with '&' is one the
// system made up for a device without a serial number.
bool parseUsbInstanceId(const std::string& id, UsbIdentity* identity)
{
    const std::vector<std::string> parts = splitAt(id, '\\');
    if (parts.size() < 2 || parts.size() > 3 || !sameText(parts[0], "USB")) {
        return false;
    }
    // Other fields, such as MI_00, are passed over. So is a bare "VID_", which leaves the vendor
    // empty and the id refused below.
    for (const std::string& field : splitAt(parts[1], '&')) {
        if (field.size() > 4 && sameText(field.substr(0, 4), "VID_")) {
            identity->vendor = field.substr(4);
        } else if (field.size() > 4 && sameText(field.substr(0, 4), "PID_")) {
            identity->product = field.substr(4);
        }
    }
    if (parts.size() == 3 && parts[2].find('&') == std::string::npos) {
        identity->serial = parts[2];
    }
    return !identity->vendor.empty() && !identity->product.empty();
}

// The first line of a sysfs attribute; false when it cannot be read.
bool readAttribute(const std::string& path, std::string* value)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n < 0) {
        return false;
    }
    value->assign(buffer, static_cast<size_t>(n));
    // Without a newline find gives npos, and erase(npos) would throw; min turns it into size(),
    // which erases nothing.
    value->erase(std::min(value->find('\n'), value->size()));
    return true;
}

bool matches(const std::string& device, const UsbIdentity& identity)
{
    std::string vendor, product, serial;
    // Interface folders such as 1-1:1.0 have no idVendor, so the failed read rules them out.
    if (!readAttribute(device + "/idVendor", &vendor) || !readAttribute(device + "/idProduct", &product) ||
        !sameText(vendor, identity.vendor) || !sameText(product, identity.product)) {
        return false;
    }
    return identity.serial.empty() || (readAttribute(device + "/serial", &serial) && sameText(serial, identity.serial));
}

std::string usbDevicesFolder()
{
    const char* root = getenv("HARVOX_SYSFS_DIR");
    return std::string(root != nullptr && *root != '\0' ? root : "/sys") + "/bus/usb/devices";
}

}  // namespace

DeviceStateResult changeDeviceState(const std::string& instanceId, DeviceStateChange change, DeviceStateScope)
{
    DeviceStateResult result;
    const std::string folder = usbDevicesFolder();
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        result.failure = DeviceStateFailure::listDevices;
        result.error = errorFromErrno(errno);
        return result;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(directory);
    // readdir gives no fixed order; sorting makes the pick repeatable when several devices share
    // the ids. The order is by text: 1-10 comes before 1-2.
    std::sort(names.begin(), names.end());

    UsbIdentity identity;
    std::string device;
    if (parseUsbInstanceId(instanceId, &identity)) {
        for (const std::string& name : names) {
            if (matches(folder + "/" + name, identity)) {
                device = folder + "/" + name;
                break;
            }
        }
    }
    if (device.empty()) {
        result.failure = DeviceStateFailure::notFound;
        return result;
    }
    // O_TRUNC matters where the file is a regular one, as in a test tree: "1\n" becomes "0", not
    // "0\n".
    const int fd = open((device + "/authorized").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const char* const value = change == DeviceStateChange::enable ? "1" : "0";
    if (fd < 0 || write(fd, value, 1) != 1) {
        result.failure = DeviceStateFailure::callInstaller;
        result.error = errorFromErrno(errno);
    }
    if (fd >= 0) {
        close(fd);
    }
    return result;
}

}  // namespace harvox::platform
