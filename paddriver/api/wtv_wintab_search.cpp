// The pad search of the driver object: the walk of the pad search policy
// (the remembered pad first, then the links that "USBPad" asks for),
// stopping at the first pad that answers and is adopted.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "paddriver/api/device_list.h"
#include "paddriver/api/pad_search_policy.h"
#include "paddriver/api/port_probe.h"
#include "paddriver/api/wtv_wintab.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/lprintf.h"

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
        lprintf2("%s(%d): port cannot be remembered in %s\n", "WTVWintab::checkForPad", port,
                 kRememberedPadValue);
        return found;
    }
    char digits[3];
    snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(port) & 0xFFu);
    rememberPad(digits);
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
    port = 0;
    host.clear();
    const auto atPort = [&port](int found) {
        port = found;
        return found != 0;
    };
    // The pad at the host was adopted: the host is recorded, and with text
    // the lines that reopen it, which is remembered then.
    const auto atHost = [this, &host](const std::string& text, const std::string& lines = std::string()) {
        host = text;
        if (!lines.empty()) {
            rememberPad(text);
            mConfigurationText += lines;
        }
        return true;
    };
    PadSearchSteps steps;
    steps.rememberedPort = [&](int number) { return atPort(checkForPad(number)); };
    steps.rememberedHost = [&](const std::string& text) { return checkForPad(text) != 0 && atHost(text); };
    steps.virtualChannel = [&] {
        if (checkForPad(std::string(DeviceList::kVirtualChannel)) == 0) {
            return false;
        }
        mConfigurationText += "USBPad = 16\n";
        return atHost(DeviceList::kVirtualChannel);
    };
    steps.usbPads = [&] {
        bool listedFailed = false;
        const PortVisit visit = visitPorts(mConfiguration, false, [&](int number) {
            listedFailed = !atPort(checkForPad(number, true));
            return !listedFailed;
        });
        // Unless a listed USB pad failed, the first USB pad is tried.
        return visit == PortVisit::Found ||
               (visit == PortVisit::Ended && !listedFailed && atPort(checkForPad(-1, true)));
    };
    steps.serialPort = [&](int number) { return atPort(checkForPad(number, true)); };
    steps.networkHost = [&](const std::string& text) {
        return checkForPad(text) != 0 && atHost(text, "USBPad = 4\nPadHosts = " + text + "\n");
    };
    steps.clientAddress = [&](const std::string& text, uint32_t padSocket) {
        return checkForPad(text) != 0 &&
               atHost(text, "USBPad = 8\nPadSocket = " + std::to_string(static_cast<int>(padSocket)) + "\n");
    };
    if (!walkPadSearch(kDriverSearchPolicy, mConfiguration, steps)) {
        return 0;
    }
    return port != 0 ? port : 1;
}
