// The pad search of the driver object: the pad remembered in the registry
// first, then the transports that "USBPad" asks for, in a fixed order,
// stopping at the first pad that answers and is adopted.
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include "paddriver/api/device_list.h"
#include "paddriver/api/port_probe.h"
#include "paddriver/api/wtv_wintab.h"
#include "paddriver/protocol/wtvdevice.h"
#include "paddriver/support/pad_registry.h"
#include "paddriver/support/pad_remote.h"
#include "paddriver/support/port_enumerator.h"
#include "paddriver/transport/ip_adress.h"
#include "paddriver/transport/tcp_enumerator.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/lprintf.h"

namespace {

using namespace padvocab;

constexpr const char* kRememberedKey = "Software\\QUORVEL\\Pads";
constexpr const char* kRememberedValue = "WTV_Settings";
constexpr int kRememberedSize = 511;  // at most 510 characters

void remember(const std::string& text)
{
    WriteRegistryKeyString(hx_reg_root(HX_REG_CLASSES_ROOT), kRememberedKey, kRememberedValue, text.c_str());
}

// The remembered pad as a port: two hexadecimal digits first, no ':'
// anywhere; the digits are a signed 8-bit number.
bool rememberedPort(const std::string& text, int& port)
{
    if (text.size() < 2 || !isxdigit(static_cast<unsigned char>(text[0])) ||
        !isxdigit(static_cast<unsigned char>(text[1])) || text.find(':') != std::string::npos) {
        return false;
    }
    port = static_cast<int8_t>(std::stoi(text.substr(0, 2), nullptr, 16));
    return true;
}

// Whether the transport bit is asked for; no setting (0) asks for all but
// the network and the client's address.
bool asks(uint32_t usbPad, uint32_t bit)
{
    return (usbPad & bit) != 0 || (usbPad == 0 && bit != kNetworkPads && bit != kClientAddressPad);
}

}  // namespace

int WTVWintab::checkForPad(int port)
{
    std::string text = mConfigurationText;
    std::unique_ptr<WTVDevice> pad = probePort(mConfiguration, port, text);
    if (pad == nullptr || !adoptPad(pad.get())) {
        return 0;
    }
    mConfigurationText = text;
    return port;
}

int WTVWintab::checkForPad(int port, bool store)
{
    const int found = checkForPad(port);
    if (found == 0 || !store) {
        return found;
    }
    if (port < INT8_MIN || port > INT8_MAX) {
        // Two digits hold -128..127 only: any other port would read back as
        // another pad.
        lprintf2("%s(%d): port cannot be remembered in %s\n", "WTVWintab::checkForPad", port, kRememberedValue);
        return found;
    }
    char digits[3];
    snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(port) & 0xFFu);
    remember(digits);
    return found;
}

int WTVWintab::checkForPad(const std::string& host)
{
    lprintf3("%s(%s)\n", "WTVWintab::checkForPad", host.c_str());
    std::unique_ptr<WTVDevice> pad = DeviceList::searchForPad(mConfiguration, host.c_str());
    const int found = pad != nullptr && adoptPad(pad.get()) ? 1 : 0;
    lprintf3("%s() -> %d\n", "WTVWintab::checkForPad", found);
    return found;
}

int WTVWintab::searchForPad(int& port, std::string& host)
{
    const char* function = "WTVWintab::searchForPad";
    uint32_t checkRegistry = 1;
    if (mConfiguration.getValue("CheckRegistryPad", checkRegistry) != 0) {
        lprintf4("%s.%s(): CfgFile entry CheckRegistryPad not found\n", "Tolvane", function);
        checkRegistry = 1;
    }
    uint32_t usbPad = 0;
    if (mConfiguration.getValue("USBPad", usbPad) != 0) {
        lprintf4("%s.%s(): CfgFile entry USBPad not found\n", "Tolvane", function);
        usbPad = 0;
    }
    uint32_t padSocket = 1002;
    if (mConfiguration.getValue("PadSocket", padSocket) != 0) {
        padSocket = 1002;
    }
    port = 0;
    host.clear();
    // The USB (negative) or serial (positive) ports of the enumeration, each
    // remembered when found; 0 when none answered or the enumeration could
    // not start.
    const auto searchPorts = [this](bool serial) {
        PortEnumerator ports(mConfiguration);
        if (ports.enumBegin() != 0) {
            return 0;
        }
        bool listedUsbFailed = false;
        for (int next = 0; ports.enumNext(&next);) {
            if (next == 0 || (next > 0) != serial) {
                continue;
            }
            if (checkForPad(next, true) != 0) {
                ports.enumEnd();
                return next;
            }
            listedUsbFailed = listedUsbFailed || !serial;
        }
        ports.enumEnd();
        // Unless a listed USB pad failed, the first USB pad is tried.
        return serial || listedUsbFailed ? 0 : checkForPad(-1, true);
    };

    char remembered[kRememberedSize];
    if (checkRegistry != 0 && ReadRegistryKeyString(hx_reg_root(HX_REG_CLASSES_ROOT), kRememberedKey,
                                                    kRememberedValue, remembered, sizeof remembered) != nullptr) {
        const std::string text = remembered;
        int rememberedNumber = 0;
        if (rememberedPort(text, rememberedNumber)) {
            if (rememberedNumber != 0 && checkForPad(rememberedNumber) != 0) {
                return port = rememberedNumber;
            }
        } else if (text.size() > 3 && checkForPad(text) != 0) {
            host = text;
            return 1;
        }
    }

    if (asks(usbPad, kVirtualChannelPad) && checkForPad(std::string(DeviceList::kVirtualChannel)) != 0) {
        host = DeviceList::kVirtualChannel;
        mConfigurationText += "USBPad = 16\n";
        return 1;
    }
    if (asks(usbPad, kUsbPads) && (port = searchPorts(false)) != 0) {
        return port;
    }
    if (asks(usbPad, kSerialPads) && (port = searchPorts(true)) != 0) {
        return port;
    }
    if (asks(usbPad, kNetworkPads)) {
        TcpEnumerator hosts(mConfiguration);
        hosts.enumBegin();
        for (IpAdress address; hosts.enumNext(address);) {
            const std::string text = address.toString();
            if (checkForPad(text) != 0) {
                hosts.enumEnd();
                remember(text);
                host = text;
                mConfigurationText += "USBPad = 4\nPadHosts = " + text + "\n";
                return 1;
            }
        }
        hosts.enumEnd();
    }
    std::string client;
    if (asks(usbPad, kClientAddressPad) && isTerminalServer() != 0 && getTerminalServerClient(client) == 0) {
        const std::string text = client + ":" + std::to_string(static_cast<int>(padSocket));
        if (checkForPad(text) != 0) {
            remember(text);
            host = text;
            mConfigurationText += "USBPad = 8\nPadSocket = " + std::to_string(static_cast<int>(padSocket)) + "\n";
            return 1;
        }
    }
    return 0;
}
