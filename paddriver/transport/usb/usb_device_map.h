#pragma once
// The ordered list of the USB pads the driver may use, each given by its USB
// device identifier. A pad on USB is addressed by a negative port number:
// port -(i + 1) is entry i, so -1 is the first USB pad.
//
// By default the map lists the attached pads of the known models, all pads
// of the first product id, then of the second, and so on; a map can instead
// be read from the registry (string values "0", "1", ...) or from a
// configuration file (keys "0", "1", ...).
#include <memory>
#include <string>
#include <vector>

class PadConfiguration;

class UsbDeviceMap {
public:
    enum MappingType { eTypeUsb = 0, eMapRegistry = 1, eMapCfgFile = 2 };

    // The attached known pads.
    UsbDeviceMap();
    // A map of the given type; a bad parameter or type falls back to the
    // attached known pads (logged at level 2).
    UsbDeviceMap(int type, const std::string& parameter);
    virtual ~UsbDeviceMap();

    int getCount() const;
    // The i-th identifier, or null when i is out of range.
    const char* getDevicePath(int index) const;
    // -(i + 1), or 0 when i is out of range.
    int getPortNumber(int index) const;

private:
    void findAttachedPads();
    // False when the parameter names no registry root (logged).
    bool loadFromRegistry(const std::string& parameter);
    bool loadFromFile(const std::string& parameter);
    void logEntries(const char* function, const char* format) const;

    std::vector<std::string> mDevices;
};

// The map the setting "USBMap" asks for: "registry; <root>\<key>",
// "cfgfile; <file>", else (or without the setting) the attached known pads.
std::unique_ptr<UsbDeviceMap> createUsbDeviceMap(PadConfiguration& configuration);
