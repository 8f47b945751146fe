#pragma once
// The driver object behind the exports: it finds its pad when it is made
// (or copies what another instance found), keeps the pad's data and the
// default context adapted to it, owns the pad settings and opens at most one
// context object (WTavrineDriver), whose address is the context handle.
//
// One instance is used from one thread at a time; it has no lock. The
// default instance of the plain exports is kept by default_instance.h.
#include <cstdint>
#include <memory>
#include <string>

#include "paddriver/api/mwintab.h"
#include "paddriver/api/wtavrine_driver.h"
#include "paddriver/support/pad_configuration.h"

class WTVDevice;

class WTVWintab : public MWintab {
public:
    static constexpr const char* kRegistryKey = "Software\\QUORVEL\\Pads\\Tavrine";
    static constexpr const char* kSection = "WTAVRINE";
    static constexpr const char* kConfigurationStart = "[WTAVRINE]\nCheckRegistryPad = 0\n";

    // Searches for the pad with the settings of the text (null or empty: the
    // registry and "Tablet.ini" only).
    explicit WTVWintab(const char* configuration);
    // A copy of what the other found, without a search: no context object,
    // ink shown, not connected.
    WTVWintab(const WTVWintab& other);
    WTVWintab& operator=(const WTVWintab&) = delete;
    ~WTVWintab() override;

    bool isInitialized() override { return mFound != 0; }
    int CWTInfo(uint32_t category, uint32_t index, void* output) override;
    HX_HCTX CWTOpen(HX_HWND window, HX_LOGCONTEXTA* context, int enable) override;
    int CWTClose(HX_HCTX context) override;
    int CWTQueueSizeSet(HX_HCTX, int) override { return 1; }
    int CWTGet(HX_HCTX, HX_LOGCONTEXTA*) override { return 0; }
    int CWTOverlap(HX_HCTX, int) override { return 0; }
    int CWTPacketsGet(HX_HCTX context, int maximum, void* packets) override;
    int CWTUSetBackground(int type, const void* data, int left, int right, int top, int bottom) override;
    int CWTUSetFlags(uint32_t flags) override;
    int CWTURelease() override { return 1; }
    int CWTUSetInkVisible(int visible) override;
    int CWTUGetLcdSize(int32_t* width, int32_t* height) override;
    int CWTUSetBackgroundImage(int type, const void* data, int length, int left, int right, int top,
                               int bottom) override;
    int CWTUGetDeviceSpecifier(char* buffer, int length) override;
    int CWTUConnect(HX_HCTX* context) override;
    int CWTUDisconnect(HX_HCTX context) override;
    virtual int getPortNumber() { return mPort; }
    virtual const char* getHostName() { return mHost.empty() ? nullptr : mHost.c_str(); }

    // Adopts a found pad into the default context (name, ranges, pressure,
    // rate) and records its serial number and model: 0, or -1 for a pad that
    // does not answer or is none of the six STU models.
    int SetLogContext(WTVDevice* device);
    // SetLogContext, then the LCD size, port name and interface path of the
    // pad: true when the pad was adopted.
    bool adoptPad(WTVDevice* device);

    // The same pad: found flags, ports, LCD sizes, settings and hosts equal.
    bool describesSamePad(const WTVWintab& other) const;
    // The serial number is read from the pad again when next asked.
    void forgetSerialNumber() { mSerialKnown = false; }
    const HX_LOGCONTEXTA& getDefaultContext() const { return mDefaultContext; }
    const std::string& getConfigurationText() const { return mConfigurationText; }
    WTavrineDriver* getDriver() const { return mDriver.get(); }

    // The pad search (wtv_wintab_search.cpp): the port (positive: COM port,
    // negative: USB map index), 1 for a host, or 0 when no pad answered.
    int searchForPad(int& port, std::string& host);
    // Probes the port and adopts its pad: the port, or 0.
    int checkForPad(int port);
    // The same, and remembers the port in "WTV_Settings" when found.
    int checkForPad(int port, bool store);
    // Probes the host text (an address or "VirtualChannel"): 1 / 0.
    int checkForPad(const std::string& host);

protected:
    // A context object for the found pad (null on failure); context may be
    // null for the default context.
    std::unique_ptr<WTavrineDriver> makeDriver(const HX_LOGCONTEXTA* context, unsigned intent,
                                               const char* caller);
    // The open context object, or a temporary one (in temporary) for the
    // pad: null when none can be made or the pad does not answer.
    WTavrineDriver* validDriver(unsigned intent, std::unique_ptr<WTavrineDriver>& temporary);
    // The idle screen: the configured background colour, then the idle image.
    void showIdleScreen();
    // While connected, a context object whose pad went away (its link
    // ended) is replaced by a new one for the found pad, or by none when
    // the pad does not answer: a capture never starts on a dead link.
    void reconnect();
    int infoInterface(uint32_t index, void* output);
    int infoDevices(uint32_t index, void* output);
    int infoSetter(uint32_t index, void* output);
    int infoPnpId(void* output);
    int infoSerial(void* output);
    int infoSetSerial(const void* input);

    HX_LOGCONTEXTA mDefaultContext{};
    bool mInkHidden = false;
    int32_t mFound = 0;
    int32_t mLcdWidth = 0;
    int32_t mLcdHeight = 0;
    std::unique_ptr<WTavrineDriver> mDriver;
    bool mConnected = false;
    std::string mCaptureImage;
    std::string mIdleImage;
    uint32_t mSerialNumber = 0;
    bool mSerialKnown = false;
    std::string mPnpText;
    bool mPnpKnown = false;
    std::string mHost;  // an address text or "VirtualChannel"; empty for a port
    int mPort = 0;
    std::string mPortName;
    std::string mInterfacePath;
    std::string mConfigurationText;
    PadConfiguration mConfiguration;
    int mModel = 0;
};
