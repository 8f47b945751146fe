#pragma once
// What all pad classes share: the capability record, the device state, the
// listener lists and the fan-out of events, the clip rectangle, the capture
// area and the device text the module is bound with.
#include <string>
#include <vector>

#include "padaccess/pad/status_codes.h"
#include "padaccess/pad/tablet_if.h"

namespace harvox::padaccess {

enum DeviceState { eIdle = 0, eConnected = 1, eAcquire = 2 };

class KVTabletBase : public KVTabletIF {
public:
    KVTabletBase() = default;
    explicit KVTabletBase(const std::string& deviceSpec) : m_deviceSpec(deviceSpec) {}
    ~KVTabletBase() override;

    const KVTabletInformation* getCapabilities() override { return &m_capabilities; }
    int setDeviceCapabilities(const KVTabletCapabilities* capabilities) override;
    int setBackgroundImage(int destination, const void* data, int length, int x, int y, int width,
                           int height) override = 0;
    int setBackgroundImage(const void* data, int length, int x, int y, int width, int height) override;
    void addListener2(KVTabletListener2* listener) override;
    void addListener(KVTabletListener* listener) override;
    void removeListener2(KVTabletListener2* listener) override;
    void removeListener(KVTabletListener* listener) override;
    int getSampleRate() override { return m_capabilities.getSampleRate(false); }
    int getDriverVersion() override { return static_cast<int>(m_wintabVersion & 0xFFFF); }
    int getStatus() override { return getState(); }
    void setClipRect(int left, int top, int right, int bottom) override;
    int getClipWidth() override;
    int getClipHeight() override;
    int getClipLeft() override;
    int getClipTop() override;
    int getClipRight() override;
    int getClipBottom() override;
    int getState() override { return m_state; }
    void setCaptureArea(const int* area) override;
    const int* getCaptureArea() override { return m_captureArea; }
    int reloadTablet() override { return 0; }
    int setOption(int, bool) override { return UNSUPPORTED_ERR; }
    int setOption(int, int) override { return UNSUPPORTED_ERR; }
    int addVirtualButton(const int*, int) override { return UNSUPPORTED_ERR; }
    int clearVirtualButton() override { return UNSUPPORTED_ERR; }

    virtual void getClipRect(int* left, int* top, int* width, int* height);
    virtual void sendStartBlock();
    virtual void sendStopBlock();
    virtual void sendInkEvent(int x, int y, int pressure, int time);
    virtual void sendButtonEvent(int id, int value);
    virtual void sendVirtualEvent(int id, int value);
    virtual void sendStatusEvent(int kind, int detail);
    // Writes a new serial number into the device; -5 where the class cannot.
    virtual int serialHook() { return UNSUPPORTED_ERR; }

    // "Idle", "Connected", "Acquire" or "Unknown".
    const char* stateName() const;

    // The caller's terminal session as eight hex digits ("" for session 0):
    // 0, or -1 with an empty text when it cannot be found.
    static int getTerminalSession(std::string* out);

protected:
    KVTabletCapabilities m_capabilities;
    int32_t m_state = eIdle;
    std::vector<KVTabletListener*> m_listeners;
    std::vector<KVTabletListener2*> m_listeners2;
    int32_t m_clipRect[4] = {0, 0, 0, 0};  // left, top, width, height
    uint32_t m_wintabVersion = 0;
    std::string m_deviceSpec;
    int32_t m_captureArea[4] = {-1, -1, -1, -1};

private:
    // The factors from display pixels to tablet units for a full-screen
    // display; false for other LCD kinds.
    bool clipScale(double* sx, double* sy) const;
};

}  // namespace harvox::padaccess
