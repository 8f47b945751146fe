// The pad backend of the plug-in's test module: the pad simulator's USB
// socket (HARVOX_USB_BACKEND=sim:<socket>) through the driver's simulated
// USB backend, adapted to the plug-in's seam.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "paddriver/transport/usb/usb_device.h"
#include "platform/threads/poll_wait.h"
#include "vcclient/hid_pad_backend.h"
#include "vcclient/trace.h"

namespace zerr {

namespace {

// Also about the longest a stop request goes unnoticed during a quiet read.
constexpr int kReadSliceMs = 20;  // how often a read looks at the stop event

// Tells a vanished pad apart from other failures. Any other status gives 31, kUsbOk included, so
// the error the methods below store means something only when they return false.
long toError(int status) { return status == harvox::usb::kUsbGone ? kErrorDeviceNotConnected : 31; }

// Owns the opened USB device and translates its status codes into the results and error numbers of
// HidPadDevice.
class PadsimDevice : public HidPadDevice {
public:
    PadsimDevice(std::unique_ptr<harvox::usb::UsbDevice> device, std::string identifier)
        : mDevice(std::move(device)), mIdentifier(std::move(identifier))
    {
    }

    Read readReport(int stopEvent, uint8_t* buffer, size_t size, size_t* length, long* error) override
    {
        for (;;) {
            // The simulated device cannot wait on the stop event together with its input, so the
            // loop polls the event without waiting and then reads for one slice.
            harvox::platform::WaitItem stop = {stopEvent, harvox::platform::kWaitReadable, 0};
            if (harvox::platform::waitForAny(&stop, 1, 0) > 0) {
                return Read::stopped;
            }
            const int status = mDevice->readInput(buffer, size, *length, kReadSliceMs);
            if (status != harvox::usb::kUsbOk) {
                *error = toError(status);
                return Read::failed;
            }
            // An empty read with a good status means that the slice passed without a report; the
            // loop goes round to look at the stop event again.
            if (*length > 0) {
                return Read::report;
            }
        }
    }
    // Reports the full size asked for as the length, as the device call returns a status but no
    // byte count.
    bool getFeature(uint8_t* report, size_t size, size_t* length, long* error) override
    {
        const int status = mDevice->getFeature(report, size);
        *length = size;
        *error = toError(status);
        return status == harvox::usb::kUsbOk;
    }
    bool setFeature(const uint8_t* report, size_t length, long* error) override
    {
        const int status = mDevice->setFeature(report, length);
        *error = toError(status);
        return status == harvox::usb::kUsbOk;
    }
    bool hasBulk() const override { return mDevice->hasBulk(); }
    bool writeBulk(const uint8_t* data, size_t length, long* error) override
    {
        const int status = mDevice->writeBulk(data, length);
        *error = toError(status);
        return status == harvox::usb::kUsbOk;
    }
    void resetBulk() override { mDevice->resetPipe(); }
    std::string instanceId() const override { return mIdentifier; }

private:
    std::unique_ptr<harvox::usb::UsbDevice> mDevice;
    std::string mIdentifier;
};

class PadsimBackend : public HidPadBackend {
public:
    std::unique_ptr<HidPadDevice> findPad(const std::atomic<bool>&) override
    {
        // Read afresh at every search, so a changed setting counts from the next one.
        const char* setting = std::getenv("HARVOX_USB_BACKEND");
        const std::string text = setting != nullptr ? setting : "";
        // Matches only at position 0, so this is a prefix test. "sim:/run/pad" passes, and
        // substr(4) below leaves "/run/pad"; an unset variable becomes an empty text and fails
        // here.
        if (text.rfind("sim:", 0) != 0) {
            trace(1, "HARVOX_USB_BACKEND is not sim:<socket>");
            return nullptr;
        }
        // Lives for this one search, while the device opened through it is handed to the caller
        // and outlives it.
        const std::unique_ptr<harvox::usb::UsbBackend> backend = harvox::usb::makeSimulatedBackend(text.substr(4));
        std::vector<harvox::usb::UsbInterface> pads;
        backend->list(pads);
        for (const harvox::usb::UsbInterface& pad : pads) {
            // The accepted product ids have gaps: 0xA5 and 0xA8 match, 0xA6 and 0xA7 do not. An
            // interface must match both vendor and product.
            static const uint16_t kProducts[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA8};
            if (pad.vendorId != 0x056A || std::find(std::begin(kProducts), std::end(kProducts), pad.productId) ==
                                              std::end(kProducts)) {
                continue;
            }
            trace(5, "DevicePath: %s", pad.interfacePath.c_str());
            int status = 0;
            std::unique_ptr<harvox::usb::UsbDevice> device = backend->open(pad, status);
            if (!device) {
                trace(1, "found Tavrine, but cannot open, error %ld", toError(status));
                // A pad that cannot be opened does not end the search; the first one in the list
                // that opens is returned.
                continue;
            }
            return std::make_unique<PadsimDevice>(std::move(device), pad.identifier);
        }
        return nullptr;
    }
};

}  // namespace

// Touches neither the environment nor the socket; both wait until findPad() is called.
std::unique_ptr<HidPadBackend> createHidPadBackend() { return std::make_unique<PadsimBackend>(); }

}  // namespace zerr
