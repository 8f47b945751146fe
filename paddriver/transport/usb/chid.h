#pragma once
// The USB carrier: one pad (vendor 0x056A) opened as a HID device under a
// machine-wide device lock, feature reports on the caller's thread, input
// reports read on a thread of its own, and display data written either to
// the pad's bulk interface or as 64-byte HID output reports. A USB protocol
// object derives from CHid and overrides the callbacks, which run on the
// reader thread (bulk writes report on the writing thread); it calls close()
// in its destructor, so that no callback runs while its own members go.
#include <cstdint>
#include <string>
#include <vector>

class HidWinThread;

// One row of an enumeration request: the identifiers of the attached pads
// with this vendor and product id.
struct HidDeviceEntry {
    HidDeviceEntry(uint32_t vendor, uint32_t product);

    uint32_t vendorId;
    int32_t productId;
    std::string matchText;  // "vid_%04x&pid_%04x"
    std::vector<std::string> identifiers;
};

class CHid {
public:
    // Event types of sendEvent.
    enum { RECEIVE_MSG = 1, TRANSMIT_MSG = 2, TRANSMIT_EMPTY_EVENT = 4, DEVICE_ERROR_EVENT = 8 };
    // States of setThreadState.
    enum { eThreadPause = 0, eThreadResume = 1, eThreadTerminate = 2 };
    // Trace flags: bit 0 received data, bit 1 transmitted data and feature
    // requests, bit 2 wake-ups of the reader.
    enum { TRACE_RECEIVED = 1, TRACE_TRANSMITTED = 2, TRACE_WAKEUPS = 4 };

    // productId 0 accepts every product of the vendor. Opens nothing.
    CHid(int vendorId, int productId, const char* deviceIdentifier);
    virtual ~CHid();
    CHid(const CHid&) = delete;
    CHid& operator=(const CHid&) = delete;

    // One input report read from the pad.
    virtual void received(const uint8_t* data, int length);
    // Bytes written to the pad.
    virtual void transmitted(const uint8_t* data, int length);
    // A device error: padvocab::kPadGone when the pad was unplugged.
    virtual void error(int code);
    // Never raised by the carrier; they keep the carriers' callbacks alike.
    virtual void acquisitionStarted();
    virtual void acquisitionStopped();
    // The device identifier: 0, or -1 when the device is not open.
    virtual int getDevicePath(std::string& path);
    virtual const char* getDevicePathText();
    // The HID interface path the device was opened under: its length, -1
    // when the device is not open, -5 when no path was recorded.
    virtual int getInterfacePath(std::string& path);

    // Opens the pad and starts the reader; false when it did not open.
    bool open();
    void close();
    // Feature reports, report id in data[0]: the length, or padvocab::kPadGone.
    int getFeature(uint8_t* buffer, int length);
    int setFeature(const uint8_t* data, int length);
    // Display data: by bulk transfer when the pad has a bulk interface (the
    // length, or -1), else queued for 64-byte output reports (the length).
    int transmit(const uint8_t* data, int length);
    bool hasBulkTransfer() const;
    void setTraceFlags(int flags) { mTraceFlags = flags; }
    int getTraceFlags() const { return mTraceFlags; }
    int setThreadState(int state);

    int getVendorId() const { return mVendorId; }
    int getProductId() const { return mProductId; }
    const std::string& getIdentifier() const { return mIdentifier; }

    // The dispatch the reader calls.
    void sendEvent(int type, const uint8_t* data, int length);

    // Refills the identifier lists of the entries from the attached pads.
    static void findDevices(std::vector<HidDeviceEntry>& entries);
    static void findDevices(int vendorId, int productId, std::vector<std::string>& identifiers);

private:
    HidWinThread* mThread = nullptr;
    int mTraceFlags = 0;
    int mVendorId;
    int mProductId;
    std::string mIdentifier;
};
