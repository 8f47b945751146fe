#pragma once
// The seam between the pad access of the client plug-ins and the machine:
// a backend finds and opens the first pad of the STU family; the device
// reads input reports, exchanges feature reports and writes to the pad's
// bulk OUT endpoint 0x01 when it has one. Errors are Windows error numbers
// where a caller logs them (1167 device not connected), else errno.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zerr {

constexpr long kErrorDeviceNotConnected = 1167;

class HidPadDevice {
public:
    virtual ~HidPadDevice() = default;

    enum class Read { report, stopped, failed };
    // Waits without a time limit for one input report (at most size bytes,
    // id first) or for the stop event (a wake event of platform/threads/poll_wait.h)
    // to be set. failed with *error (kErrorDeviceNotConnected when the pad
    // went away).
    virtual Read readReport(int stopEvent, uint8_t* buffer, size_t size, size_t* length, long* error) = 0;
    // report[0] holds the report id; the answer (id first) fills at most
    // size bytes, *length of them.
    virtual bool getFeature(uint8_t* report, size_t size, size_t* length, long* error) = 0;
    virtual bool setFeature(const uint8_t* report, size_t length, long* error) = 0;

    virtual bool hasBulk() const = 0;
    virtual bool writeBulk(const uint8_t* data, size_t length, long* error) = 0;
    // Clears a halted bulk OUT endpoint.
    virtual void resetBulk() = 0;

    // The pad's device instance id ("USB\VID_056A&PID_00A5\..." or the
    // backend's own form).
    virtual std::string instanceId() const = 0;
};

class HidPadBackend {
public:
    virtual ~HidPadBackend() = default;
    // Opens the first pad found (logging what it tries); null when none
    // opens. Gives up early once stop is set.
    virtual std::unique_ptr<HidPadDevice> findPad(const std::atomic<bool>& stop) = 0;
};

// The backend of this plug-in: each plug-in module links exactly one
// definition (the shipped ones the Linux hidraw and usbfs backend).
std::unique_ptr<HidPadBackend> createHidPadBackend();

}  // namespace zerr
