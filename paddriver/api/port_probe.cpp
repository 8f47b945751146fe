/*
 * Opens a pad on one port and, if it answers, writes the configuration lines that lead back to it.
 * probePort selects the port's registry keys, lets "PadHosts" under them replace the port by a USB
 * path, and opens the pad through openAnsweringPad. The caller owns the returned pad; null means
 * that none answered.
 */
#include "paddriver/api/port_probe.h"

#include <cstdio>
#include <exception>
#include <string>

#include "paddriver/api/wtv_wintab.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/support/pad_configuration.h"
#include "paddriver/transport/usb/usb_device_map.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/devices/serial_port.h"
#include "utility/lprintf.h"

namespace {

// How the path of a USB pad in "PadHosts" begins: the vendor id in upper-case
// hex, as the device paths are written.
std::string usbPadText()
{
    char text[24];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID", padvocab::usb::kVendorId);
    return text;
}

bool comPortIsFree(int port)
{
    harvox::platform::SerialPort serial;
    return serial.open(harvox::platform::serialDevicePath(port)) == 0;
}

}  // namespace

std::unique_ptr<WTVDevice> openAnsweringPad(const PadConfiguration& configuration, const char* device, int port)
{
    std::unique_ptr<WTVDevice> pad;
    // A constructor that throws ends as a logged null, so callers have a single failure result to
    // check.
    try {
        pad = std::make_unique<WTVDevice>(nullptr, device, port, configuration, 3, nullptr);
    } catch (const std::exception& error) {
        lprintf2("%s(%s, %d): %s\n", "openAnsweringPad", device != nullptr ? device : "", port, error.what());
        return nullptr;
    }
    if (!pad->isValid()) {
        return nullptr;
    }
    return pad;
}

void selectDeviceKey(PadConfiguration& configuration, const std::string& name)
{
    // Replaces the configuration's keys and does not restore them: settings read after a probe,
    // even a failed one, are looked up under that port's keys.
    configuration.setRegistryKeys({std::string(WTVWintab::kRegistryKey) + "\\" + name, WTVWintab::kRegistryKey});
}

void selectDeviceKey(PadConfiguration& configuration, int port)
{
    selectDeviceKey(configuration, std::to_string(port));
}

std::unique_ptr<WTVDevice> probePort(PadConfiguration& configuration, int port, std::string& text)
{
    // Port 0 names no pad, and a serial port that cannot be opened is given up before the keys are
    // touched.
    if (port == 0 || (port > 0 && !comPortIsFree(port))) {
        return nullptr;
    }
    selectDeviceKey(configuration, port);
    std::string padHosts;
    // Only a USB path redirects the probe; a network host in "PadHosts" leaves the port in use.
    const bool byPath =
        configuration.getValue("PadHosts", padHosts) == 0 && padHosts.find(usbPadText()) != std::string::npos;
    std::unique_ptr<WTVDevice> pad =
        byPath ? openAnsweringPad(configuration, padHosts.c_str(), 0) : openAnsweringPad(configuration, nullptr, port);
    if (pad == nullptr) {
        return nullptr;
    }
    // Text is appended only once a pad has answered, so a failed probe leaves the caller's text as
    // it was.
    if (byPath) {
        text += "PadHosts = " + padHosts + "\n";
    }
    text += port > 0 ? "USBPad = 1\n" : "USBPad = 2\n";
    if (port < 0 && !byPath) {
        std::unique_ptr<UsbDeviceMap> map(WTVDevice::createUsbDeviceMap(configuration));
        // Negative ports count from -1 while the map counts from 0: port -1 is entry 0, port -3
        // entry 2. Without a path the "PadHosts" line is left out.
        const char* identifier = map->getDevicePath(-port - 1);
        if (identifier != nullptr) {
            text += std::string("PadHosts = ") + identifier + "\n";
        }
    }
    text += "PadPorts = " + std::to_string(port) + "\n";
    return pad;
}
