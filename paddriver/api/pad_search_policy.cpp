/*
 * Runs one search over the links to pads: walkPadSearch reads the settings, lets the policy choose
 * the links and hands each candidate to the caller's steps. A step runs before the policy's stop
 * rule is applied, so a search that lists pads still gets its steps called for every link it asks
 * for. The steps may switch the registry keys of the same configuration between links, so the
 * moment a setting is read matters. rememberPad stores the text that a later walk reads back
 * through tryRememberedPad.
 */
#include "paddriver/api/pad_search_policy.h"

#include <cctype>
#include <cstdint>

#include "paddriver/support/pad_configuration.h"
#include "paddriver/support/pad_registry.h"
#include "paddriver/support/pad_remote.h"
#include "paddriver/support/port_enumerator.h"
#include "paddriver/transport/net/ip_address.h"
#include "paddriver/transport/net/tcp_enumerator.h"
#include "utility/lprintf.h"

namespace {

using namespace padvocab;

constexpr const char* kRememberedKey = "Software\\QUORVEL\\Pads";
constexpr int kRememberedSize = 511;  // at most 510 characters

// The setting, or the value for unset; a missing setting is logged when the
// log names a function.
uint32_t setting(PadConfiguration& configuration, const char* key, uint32_t unset, const char* logName)
{
    uint32_t value = unset;
    if (configuration.getValue(key, value) != 0) {
        if (logName != nullptr) {
            lprintf4("%s.%s(): CfgFile entry %s not found\n", "Tolvane", logName, key);
        }
        // Set again so that nothing a failed getValue may have written gets out.
        value = unset;
    }
    return value;
}

// The remembered pad as a port: two hexadecimal digits first, no ':'
// anywhere; the digits are a signed 8-bit number.
bool rememberedPort(const std::string& text, int& port)
{
    if (text.size() < 2 || !isxdigit(static_cast<unsigned char>(text[0])) ||
        !isxdigit(static_cast<unsigned char>(text[1])) || text.find(':') != std::string::npos) {
        return false;
    }
    // "03" gives 3, while "FF" is 255 and wraps to -1, a USB map index; ports outside -128 to 127
    // do not survive being stored this way.
    port = static_cast<int8_t>(std::stoi(text.substr(0, 2), nullptr, 16));
    return true;
}

// The remembered pad, a port or a host text longer than 3 characters.
bool tryRememberedPad(const PadSearchSteps& steps)
{
    char remembered[kRememberedSize];
    if (ReadRegistryKeyString(hx_reg_root(HX_REG_CLASSES_ROOT), kRememberedKey, kRememberedPadValue, remembered,
                              sizeof remembered) == nullptr) {
        return false;
    }
    const std::string text = remembered;
    int port = 0;
    if (rememberedPort(text, port)) {
        // "00" means no pad, and it is not tried as a host either.
        return port != 0 && steps.rememberedPort(port);
    }
    return text.size() > 3 && steps.rememberedHost(text);
}

bool tryNetworkHosts(PadConfiguration& configuration, const std::function<bool(const std::string&)>& visit)
{
    TcpEnumerator hosts(configuration);
    // A failed start counts as no pad found, so the walk goes on to the next link.
    if (hosts.enumBegin() != 0) {
        return false;
    }
    for (IpAdress address; hosts.enumNext(address);) {
        if (visit(address.toString())) {
            hosts.enumEnd();
            return true;
        }
    }
    hosts.enumEnd();
    return false;
}

}  // namespace

bool walkPadSearch(const PadSearchPolicy& policy, PadConfiguration& configuration, const PadSearchSteps& steps)
{
    // A pad found ends the walk when the policy stops at the first one.
    const auto ends = [&policy](bool found) { return found && policy.stopsAtFirstPad; };

    if (policy.usbPadsFirst && ends(steps.usbPads())) {
        return true;
    }
    // Without rememberedPadFirst the setting is not read at all, so its absence is not logged
    // either.
    const uint32_t checkRegistry =
        policy.rememberedPadFirst ? setting(configuration, "CheckRegistryPad", 1, policy.logName) : 0;
    const uint32_t usbPad = setting(configuration, "USBPad", 0, policy.logName);
    uint32_t padSocket = policy.padSocketWhenUnset;
    // Read before any step can change the registry keys; the null log name keeps a missing
    // "PadSocket" out of the log.
    if (policy.padSocketReadFirst) {
        padSocket = setting(configuration, "PadSocket", policy.padSocketWhenUnset, nullptr);
    }

    if (checkRegistry != 0 && ends(tryRememberedPad(steps))) {
        return true;
    }
    if (policy.asks(usbPad, kVirtualChannelPad) && ends(steps.virtualChannel())) {
        return true;
    }
    if (!policy.usbPadsFirst && policy.asks(usbPad, kUsbPads) && ends(steps.usbPads())) {
        return true;
    }
    // NotStarted and Ended are treated alike: only Found ends the walk here.
    if (policy.asks(usbPad, kSerialPads) &&
        visitPorts(configuration, true, [&](int port) { return ends(steps.serialPort(port)); }) ==
            PortVisit::Found) {
        return true;
    }
    if (policy.asks(usbPad, kNetworkPads) &&
        tryNetworkHosts(configuration, [&](const std::string& host) { return ends(steps.networkHost(host)); })) {
        return true;
    }
    if (policy.asks(usbPad, kClientAddressPad)) {
        if (!policy.padSocketReadFirst) {
            padSocket = setting(configuration, "PadSocket", policy.padSocketWhenUnset, nullptr);
        }
        std::string client;
        if (isTerminalServer() != 0 && getTerminalServerClient(client) == 0 &&
            ends(steps.clientAddress(client + ":" + std::to_string(static_cast<int>(padSocket)), padSocket))) {
            return true;
        }
    }
    return false;
}

PortVisit visitPorts(PadConfiguration& configuration, bool serial, const std::function<bool(int port)>& visit)
{
    PortEnumerator ports(configuration);
    if (ports.enumBegin() != 0) {
        return PortVisit::NotStarted;
    }
    for (int port = 0; ports.enumNext(&port);) {
        // With serial true, port 5 is visited and -1 passed over; with serial false it is the
        // reverse. Port 0 is neither kind and is dropped.
        if (port != 0 && (port > 0) == serial && visit(port)) {
            ports.enumEnd();
            return PortVisit::Found;
        }
    }
    ports.enumEnd();
    return PortVisit::Ended;
}

void rememberPad(const std::string& text)
{
    WriteRegistryKeyString(hx_reg_root(HX_REG_CLASSES_ROOT), kRememberedKey, kRememberedPadValue, text.c_str());
}
