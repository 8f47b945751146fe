#include "paddriver/transport/usb/usb_device.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

namespace harvox::usb {

UsbBackend* usbBackend()
{
    // One backend per setting, kept for the process: a test may point the
    // setting at another simulator, and devices opened before stay valid.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<UsbBackend>> backends;
    const char* value = getenv("HARVOX_USB_BACKEND");
    const std::string setting = value != nullptr && *value != '\0' ? value : "hid";
    std::lock_guard<std::mutex> guard(lock);
    auto found = backends.find(setting);
    if (found == backends.end()) {
        std::unique_ptr<UsbBackend> backend;
        if (setting == "hid") {
            backend = makeHidrawBackend();
        } else if (setting.compare(0, 4, "sim:") == 0 && setting.size() > 4) {
            backend = makeSimulatedBackend(setting.substr(4));
        }
        found = backends.emplace(setting, std::move(backend)).first;
    }
    return found->second.get();
}

}  // namespace harvox::usb
