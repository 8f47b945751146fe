#pragma once
// The narrow USB seam under the HID carrier: list the pads' HID interfaces,
// open one, exchange feature reports, read input reports with a time-out,
// write output reports, write to the bulk OUT endpoint 0x01 of interface 1
// and reset that pipe.
//
// The backend is chosen by HARVOX_USB_BACKEND: unset (or "hid") uses hidraw
// through hidapi for the HID interface and libusb-1.0 for the bulk
// interface; "sim:<socket path>" is the client of the pad simulator's
// Unix-socket protocol (paddriver/transport/README.md).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace harvox::usb {

// Results of the operations (the simulator's status bytes).
enum UsbStatus : int {
    kUsbOk = 0,
    kUsbGone = 1,       // the device was unplugged
    kUsbNotFound = 2,   // no such device or interface
    kUsbIoError = 3,    // the transfer failed (a stall, a time-out)
    kUsbMalformed = 4,  // a request the device or backend does not take
};

// One pad as the system lists it: a composite device appears once, with the
// path of its HID interface 0 and whether interface 1 is a bulk interface.
struct UsbInterface {
    // "USB\VID_%04X&PID_%04X\" followed by the serial number, or by the
    // device's bus-port path ("1-1.2") when it has none.
    std::string identifier;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string interfacePath;
    bool bulk = false;
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    virtual bool hasBulk() const = 0;
    // report[0] holds the report id; the report (id first) fills length bytes.
    virtual int getFeature(uint8_t* report, size_t length) = 0;
    virtual int setFeature(const uint8_t* report, size_t length) = 0;
    // Waits at most timeoutMs for one input report (id first); kUsbOk with
    // length 0 when none came.
    virtual int readInput(uint8_t* report, size_t capacity, size_t& length, int timeoutMs) = 0;
    virtual int writeOutput(const uint8_t* report, size_t length) = 0;
    // Bytes for the bulk OUT endpoint 0x01, unchanged.
    virtual int writeBulk(const uint8_t* data, size_t length) = 0;
    // Clears a halted bulk OUT endpoint.
    virtual int resetPipe() = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    virtual int list(std::vector<UsbInterface>& interfaces) = 0;
    // Opens the pad whose HID interface path the list gave.
    virtual std::unique_ptr<UsbDevice> open(const UsbInterface& pad, int& status) = 0;
};

// The process's backend, made on first use from HARVOX_USB_BACKEND and kept;
// null when it cannot start (hidapi did not initialise, an unknown setting).
UsbBackend* usbBackend();

// Backends by name, for the tests: a new simulated backend for the socket.
std::unique_ptr<UsbBackend> makeSimulatedBackend(const std::string& socketPath);
std::unique_ptr<UsbBackend> makeHidrawBackend();

}  // namespace harvox::usb
