/*
 * Builds an ordered list of pad identifiers from the attached pads, a registry key or a
 * configuration file, and answers lookups by index. createUsbDeviceMap splits the setting and
 * picks the source, and the constructor runs the matching loader. A loader that returns false
 * sends the constructor on to the attached pads, while one that returns true with no entries
 * leaves the map empty. The list is filled during construction, and the lookups then read it
 * without changing it.
 */
#include "paddriver/transport/usb/usb_device_map.h"

#include <strings.h>

#include "paddriver/support/pad_configuration.h"
#include "paddriver/support/pad_registry.h"
#include "paddriver/transport/usb/chid.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

namespace {

// The map's order.
constexpr padvocab::usb::ProductId kKnownProducts[] = {padvocab::usb::kStu500, padvocab::usb::kStu520,
                                                       padvocab::usb::kStu530, padvocab::usb::kStu540,
                                                       padvocab::usb::kStu430, padvocab::usb::kStu300};
constexpr int kValueSize = 260;  // at most 259 characters a value

struct RegistryRoot {
    const char* name;
    int root;
};
// Compared without regard to case against the text before the first backslash of a registry
// parameter.
constexpr RegistryRoot kRoots[] = {{"HKLM", HX_REG_LOCAL_MACHINE},
                                   {"HKCU", HX_REG_CURRENT_USER},
                                   {"HKU", HX_REG_USERS},
                                   {"HKCR", HX_REG_CLASSES_ROOT},
                                   {"HKCC", HX_REG_CURRENT_CONFIG}};

// Text made of blanks alone gives an empty string. Otherwise the last non-blank exists too: " ab "
// has first 1 and last 2, so 2 characters are kept.
std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

UsbDeviceMap::UsbDeviceMap()
{
    findAttachedPads();
    lprintf3("%s(): found %d known STU USB devices\n", "UsbDeviceMap::UsbDeviceMap", getCount());
    logEntries("UsbDeviceMap::UsbDeviceMap", "%s(): found USB device [%d]: %s\n");
}

UsbDeviceMap::UsbDeviceMap(int type, const std::string& parameter)
{
    const char* function = "UsbDeviceMap::UsbDeviceMap";
    bool loaded = false;
    switch (type) {
    case eTypeUsb:
        break;
    case eMapRegistry:
        loaded = loadFromRegistry(parameter);
        break;
    case eMapCfgFile:
        loaded = loadFromFile(parameter);
        break;
    default:
        lprintf2("%s(): undefined mapping table %d, using default eTypeUsb\n", function, type);
        break;
    }
    // Tests whether the source could be used, not whether it held entries: a registry key without
    // a value "0" counts as loaded and gives a map of no pads.
    if (!loaded)
        findAttachedPads();
    lprintf3("%s(): loaded %d USB devices\n", function, getCount());
    logEntries(function, "%s(): USB device [%d]: %s\n");
}

UsbDeviceMap::~UsbDeviceMap() = default;

int UsbDeviceMap::getCount() const
{
    return static_cast<int>(mDevices.size());
}

const char* UsbDeviceMap::getDevicePath(int index) const
{
    if (index < 0 || index >= getCount())
        return nullptr;
    return mDevices[static_cast<size_t>(index)].c_str();
}

int UsbDeviceMap::getPortNumber(int index) const
{
    if (index < 0 || index >= getCount())
        return 0;
    // Index 0 gives -1 and index 2 gives -3, so 0 stays free to mean out of range.
    return -(index + 1);
}

void UsbDeviceMap::findAttachedPads()
{
    std::vector<HidDeviceEntry> entries;
    // One entry per model, in the table's order. The identifiers found for each are joined in that
    // same order below, so the order in which the system lists different models does not matter.
    for (uint32_t product : kKnownProducts)
        entries.emplace_back(padvocab::usb::kVendorId, product);
    CHid::findDevices(entries);
    mDevices.clear();
    for (const HidDeviceEntry& entry : entries)
        mDevices.insert(mDevices.end(), entry.identifiers.begin(), entry.identifiers.end());
}

bool UsbDeviceMap::loadFromRegistry(const std::string& parameter)
{
    const char* function = "UsbDeviceMap::UsbDeviceMap";
    if (parameter.empty()) {
        lprintf2("%s(eMapRegistry): missing mapping table registry, parameter RegKey, using default eTypeUsb\n",
                 function);
        return false;
    }
    const size_t slash = parameter.find('\\');
    // Without a backslash the whole parameter is the root name, and the key below becomes empty.
    const std::string rootName = parameter.substr(0, slash);
    const RegistryRoot* root = nullptr;
    for (const RegistryRoot& candidate : kRoots) {
        if (strcasecmp(rootName.c_str(), candidate.name) == 0)
            root = &candidate;
    }
    if (root == nullptr) {
        lprintf2("%s(eMapRegistry): illegal parameter RegKey (%s), using default eTypeUsb\n", function,
                 parameter.c_str());
        return false;
    }
    const std::string key = slash == std::string::npos ? std::string() : parameter.substr(slash + 1);
    // Reading ends at the first number without a value: with "0", "1" and "3" present, the map
    // holds two entries and "3" is not reached.
    for (int index = 0;; ++index) {
        char value[kValueSize];
        if (ReadRegistryKeyString(hx_reg_root(root->root), key.c_str(), std::to_string(index).c_str(), value,
                                  sizeof value) == nullptr)
            break;
        mDevices.push_back(value);
    }
    return true;
}

bool UsbDeviceMap::loadFromFile(const std::string& parameter)
{
    const char* function = "UsbDeviceMap::UsbDeviceMap";
    if (parameter.empty()) {
        lprintf2("%s(eMapCfgFile): missing config file name, using default eTypeUsb\n", function);
        return false;
    }
    ConfigData* file = nullptr;
    if (cfg_init(&file, parameter.c_str()) != 0) {
        cfg_free(&file);
        lprintf2("%s(eMapCfgFile): cannot access config file %s, using default eTypeUsb\n", function,
                 parameter.c_str());
        return false;
    }
    for (int index = 0;; ++index) {
        char value[kValueSize];
        if (getstr(file, std::to_string(index).c_str(), value, sizeof value) != 0)
            break;
        mDevices.push_back(value);
    }
    // The entries are copies held by mDevices, so they outlast the file's data.
    cfg_free(&file);
    return true;
}

// The format has to take the function name, the index and the identifier, in that order (%s, %d,
// %s).
void UsbDeviceMap::logEntries(const char* function, const char* format) const
{
    for (int index = 0; index < getCount(); ++index)
        lprintf4(format, function, index, getDevicePath(index));
}

std::unique_ptr<UsbDeviceMap> createUsbDeviceMap(PadConfiguration& configuration)
{
    std::string setting;
    if (configuration.getValue("USBMap", setting) != 0)
        return std::make_unique<UsbDeviceMap>();
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = setting.find(';', start);
        // For the last part end is npos, and the huge length lets substr run to the end of the
        // text.
        const std::string part = trimmed(setting.substr(start, end - start));
        // Dropping blank parts makes "Registry;HKLM\X;;" count as two parts, while "registry; ;"
        // counts as one and gets the attached pads.
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Exactly two parts are needed. With a third part, or an unknown first word, control reaches
    // the default at the end without a warning.
    if (parts.size() == 2 && strcasecmp(parts[0].c_str(), "registry") == 0)
        return std::make_unique<UsbDeviceMap>(UsbDeviceMap::eMapRegistry, parts[1]);
    if (parts.size() == 2 && strcasecmp(parts[0].c_str(), "cfgfile") == 0)
        return std::make_unique<UsbDeviceMap>(UsbDeviceMap::eMapCfgFile, parts[1]);
    return std::make_unique<UsbDeviceMap>(UsbDeviceMap::eTypeUsb, std::string());
}
