#pragma once
// The USB transport: SET messages are feature reports written with
// set-feature, GET messages are read with get-feature, both on the caller's
// thread; display data can go over the pad's bulk pipe. Input reports reach
// the listener on the HID reader thread.
#include <cstdint>
#include <string>

#include "paddriver/transport/usb/chid.h"
#include "paddriver/transport/wprotocol.h"

class WUsbProtocol : public WProtocol, public CHid {
public:
    // A pad of vendor 0x056A; productId 0 takes any product. Opens nothing.
    WUsbProtocol(int productId, const char* deviceId, WProtocolListener* listener);
    ~WUsbProtocol() override;

    void start() override;
    bool isConnected() override;
    void flushQueue() override {}
    void sendMessage(const uint8_t* data, int length, int flags) override;
    void sendBulk(uint8_t reportId, const uint8_t* data, int length) override;
    int getTransportType() override { return TransportUsb; }
    int getPortName(std::string& name) override { return CHid::getDevicePath(name); }
    int getInterfacePath(std::string& path) override { return CHid::getInterfacePath(path); }
    int queueSize() override { return 0; }
    bool supportsBulk() override { return CHid::hasBulkTransfer(); }
    void beginAcquisition() override {}
    void endAcquisition() override {}

    // The HID reader's callbacks.
    void received(const uint8_t* data, int length) override;
    void error(int code) override { mListener->transportError(code); }
    void acquisitionStarted() override { mListener->acquisitionStarted(); }
    void acquisitionStopped() override { mListener->acquisitionStopped(); }

    // The largest feature report a GET reads.
    static constexpr int kFeatureLength = 256;

private:
    void processFeature(const uint8_t* wire, int wireLength, const uint8_t* command, int commandLength, int flags);

    WProtocolListener* mListener;
};
