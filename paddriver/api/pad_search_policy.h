#pragma once
// The one walk over the links to pads that both searches of the driver
// take: the driver object's pad search (it stops at the first pad it
// adopts) and the device list (it lists every pad that answers). The order
// is fixed: the pad remembered in "WTV_Settings", the virtual channel, USB
// pads, serial ports, network hosts, the pad at the remote desktop client's
// address. Which links are tried follows "USBPad" (padvocab::UsbPadBit);
// where the two searches differ, a PadSearchPolicy says how, and the two
// policies stand side by side below. What a search does with each link is
// its own: the PadSearchSteps it hands to the walk.
#include <cstdint>
#include <functional>
#include <string>

#include "paddriver/vocabulary/pad_vocabulary.h"

class PadConfiguration;

struct PadSearchPolicy {
    // The function named in the log lines of missing settings.
    const char* logName;
    // The remembered pad comes first, unless "CheckRegistryPad" is 0 (unset:
    // it comes first).
    bool rememberedPadFirst;
    // The USB pads come before anything else, whatever "USBPad" asks (and
    // before it is read).
    bool usbPadsFirst;
    // The links that "USBPad" unset, or 0, asks for.
    uint32_t linksWhenUnset;
    // "PadSocket" when unset.
    uint32_t padSocketWhenUnset;
    // "PadSocket" is read before the walk, under the general settings key;
    // else at the client's address, under the key that the last probe chose.
    bool padSocketReadFirst;
    // The walk ends at the first link that found a pad.
    bool stopsAtFirstPad;

    // Whether "USBPad" (0 when unset) asks for the link.
    bool asks(uint32_t usbPad, padvocab::UsbPadBit link) const
    {
        return (usbPad & link) != 0 || (usbPad == 0 && (linksWhenUnset & link) != 0);
    }
};

// The two searches' differences, side by side:
//   logName, rememberedPadFirst, usbPadsFirst, linksWhenUnset,
//   padSocketWhenUnset, padSocketReadFirst, stopsAtFirstPad
inline constexpr PadSearchPolicy kDriverSearchPolicy{
    "WTVWintab::searchForPad", true, false,
    padvocab::kVirtualChannelPad | padvocab::kUsbPads | padvocab::kSerialPads,
    padvocab::kNetworkPadPort, true, true};
inline constexpr PadSearchPolicy kDeviceListPolicy{
    "DeviceList::DeviceList", false, true,
    padvocab::kVirtualChannelPad,
    0, false, false};

// What a search does at each link: true when it found a pad there.
struct PadSearchSteps {
    std::function<bool(int port)> rememberedPort;                   // rememberedPadFirst only
    std::function<bool(const std::string& host)> rememberedHost;    // rememberedPadFirst only
    std::function<bool()> virtualChannel;
    std::function<bool()> usbPads;
    std::function<bool(int port)> serialPort;                       // each positive port enumerated
    std::function<bool(const std::string& host)> networkHost;      // each host the network search found
    std::function<bool(const std::string& host, uint32_t padSocket)> clientAddress;  // "<client>:<PadSocket>"
};

// Walks the links under the policy: true when a step found a pad and the
// policy stops there, else false after the last link.
bool walkPadSearch(const PadSearchPolicy& policy, PadConfiguration& configuration, const PadSearchSteps& steps);

// Hands the ports of the port enumeration ("PadPorts", or the present COM
// ports) of one sign, positive (serial) or negative (USB map index), to
// visit until it answers true.
enum class PortVisit { NotStarted, Ended, Found };
PortVisit visitPorts(PadConfiguration& configuration, bool serial, const std::function<bool(int port)>& visit);

// The pad that the last search found, kept for the next one under HKCR
// "Software\QUORVEL\Pads": two hexadecimal digits of a port (its low 8
// bits), or a host text.
inline constexpr const char* kRememberedPadValue = "WTV_Settings";
void rememberPad(const std::string& text);
