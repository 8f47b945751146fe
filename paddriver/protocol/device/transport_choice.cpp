/*
 * Decides from a device text and a port number which transport to open; the first match wins, in
 * the order USB path, virtual channel, positive port, host name, negative port. The order matters:
 * a USB path is taken as such whatever the port, and a host name beats a negative port.
 */
#include "paddriver/protocol/device/transport_choice.h"

#include <strings.h>

#include <cstring>
#include <stdexcept>

#include "paddriver/vocabulary/pad_vocabulary.h"

bool isUsbPadPath(const char* device)
{
    if (device == nullptr) {
        return false;
    }
    const size_t length = std::strlen(device);
    for (const uint16_t product : padvocab::usb::kKnownProducts) {
        const std::string prefix = padvocab::usb::identifierPrefix(product);
        // The length must exceed the prefix, so a bare prefix with nothing after it is no path.
        if (length > prefix.size() && strncasecmp(device, prefix.c_str(), prefix.size()) == 0) {
            return true;
        }
    }
    return false;
}

TransportChoice chooseTransport(const char* device, int port, const std::function<std::vector<std::string>()>& pads)
{
    const std::string text = device != nullptr ? device : "";
    TransportChoice choice;
    if (isUsbPadPath(device)) {
        choice.kind = TransportChoice::Usb;
        choice.target = text;
        choice.port = port;
        // A path without a port is looked up in the list: found as the second entry (i = 1), it
        // gets port -2; not found, it stays 0 and is addressed by name.
        if (port == 0) {
            const std::vector<std::string> list = pads();
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i] == text) {
                    choice.port = -static_cast<int>(i + 1);
                    break;
                }
            }
        }
        choice.byPortNumber = choice.port != 0;
        return choice;
    }
    if (text == "VirtualChannel") {
        choice.kind = TransportChoice::VirtualChannel;
        choice.port = port;
        return choice;
    }
    if (port > 0) {
        choice.kind = TransportChoice::Serial;
        choice.port = port;
        return choice;
    }
    if (!text.empty()) {
        choice.kind = TransportChoice::Tcp;
        choice.target = text;
        choice.byPortNumber = false;
        return choice;
    }
    if (port < 0) {
        choice.kind = TransportChoice::Usb;
        choice.port = port;
        const std::vector<std::string> list = pads();
        // Port -1 gives index 0, port -3 index 2. Adding 1 before negating keeps the lowest int
        // from overflowing. An index past the list leaves the target empty.
        const size_t index = static_cast<size_t>(-(port + 1));
        if (index < list.size()) {
            choice.target = list[index];
        }
        return choice;
    }
    throw std::runtime_error("wrong port number or host name");
}
