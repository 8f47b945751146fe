#pragma once
// A sysfs fixture for tests: USB devices below <root>/bus/usb/devices/ with
// the attributes the device layer reads and an "authorized" file at 1.
#include <filesystem>
#include <fstream>
#include <string>

namespace harvox::testing {

// serial empty: the device has no serial attribute.
inline std::string addUsbDevice(const std::string& root, const std::string& name, const std::string& vendor,
                                const std::string& product, const std::string& serial)
{
    const std::string device = root + "/bus/usb/devices/" + name;
    std::filesystem::create_directories(device);
    std::ofstream(device + "/idVendor") << vendor << "\n";
    std::ofstream(device + "/idProduct") << product << "\n";
    if (!serial.empty()) {
        std::ofstream(device + "/serial") << serial << "\n";
    }
    std::ofstream(device + "/authorized") << "1\n";
    return device;
}

}  // namespace harvox::testing
