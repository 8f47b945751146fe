#pragma once
// The pad class of every driver module with a Wintab-style function table.
// All its work, the window messages included, runs on the thread that calls
// it and pumps the window's messages.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "padaccess/pad/status_codes.h"
#include "padaccess/pad/tablet_base.h"
#include "padaccess/modules/wintab_interface.h"
#include "padaccess/wintab/wintab_properties.h"
#include "platform/sessions/named_lock.h"
#include "paddriver/abi/wintab_abi.h"

namespace harvox::padaccess {

// Window messages of the class.
constexpr uint32_t KV_ACQUIREMSG = 0x7FD1;
constexpr uint32_t KV_DESTROY = 0x7FD3;

// Acquiry flags the class reads.
constexpr uint32_t kFlagReportHover = 0x08;
constexpr uint32_t kFlagInkInvisible = 0x10;
constexpr uint32_t kFlagWaitForAcquire = 0x40;
constexpr uint32_t kFlagPolling = 0x08000000;

// The length in whole millimetres of a Wintab axis.
uint32_t WintabConvertAxesToMM(const HX_AXIS& axis);

class KVTabletWintab : public KVTabletBase {
public:
    KVTabletWintab();
    ~KVTabletWintab() override;

    int loadDriver(void* context) override;
    int connect() override;
    int disconnect() override { return disconnect1(); }
    int startAcquire(HX_HWND window) override;
    int stopAcquire() override { return stopAcquire1(); }
    int clearLcd() override;
    using KVTabletBase::setBackgroundImage;
    int setBackgroundImage(int destination, const void* data, int length, int x, int y, int width,
                           int height) override;
    int setBackgroundText(const char* text, int x, int y) override;
    int setAcquiryFlags(uint32_t flags) override;
    uint32_t getAcquiryFlags() override { return m_acquiryFlags; }
    int getSampleRate() override;
    int getAcquireTime() override { return m_acquireTime; }
    HX_HWND getWindow() override { return m_hWnd; }
    int reloadTablet() override { return reloadTablet1(); }
    using KVTabletBase::setOption;
    int setOption(int option, int value) override;
    int serialHook() override;

    virtual void freeWintabAccess();
    virtual int createWintabAccess(void* loaderArgument);
    virtual bool isTabletPC();
    virtual int createSemaphore();
    virtual int getSemaphore();
    virtual void putSemaphore();
    // The operation some families add after the class's own (geometry from
    // the module, capabilities asked anew); nothing here.
    virtual int recalcGeometry1() { return 0; }

    // The window procedure of the class's windows and of subclassed ones.
    static HX_LRESULT WindowProcedure(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);
    HX_LRESULT WndProc(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);
    // Fetches the queued packets: the count of the last batch, -1 without a context.
    int processPackets();

protected:
    int disconnect1();
    int stopAcquire1();
    int reloadTablet1();
    // Reads the device text, a blank and the driver text into the buffer
    // (logged under logName); *driverAt is where the driver text begins.
    // -28 when the module answers neither, else 0.
    int readDescription(const char* logName, std::vector<char>* buffer, size_t* driverAt);
    // The start of loadDriver: binds the module; false with the result to
    // return when loading ends here (bound before, or binding failed).
    bool bindForLoad(void* context, int* result);
    // Options are set only with the module bound (else -28) and connected
    // (else -24, logged under function); 0 when they may be set.
    int optionStateCheck(const char* function);
    // The versions, packet rate, maximum pressure and physical size.
    void readWintabBasics();
    // The set-up chosen by the module name, with the description buffer
    // (device text, a blank, driver text). Here the system's own pads; the
    // pad families add theirs.
    virtual void setupDevice(const char* description);
    // The set-up of the system's own pads (driver Tolvane).
    void setupTavrineDevice();
    // The set-ups of the other driver modules (wintab_setups.cpp). The
    // buffer is the description buffer of setupDevice.
    void setupWintabDevice(const char* buffer);
    void applyWintabProperties(const WintabProperties& row);
    void setupTabletPCDevice();
    void setupInterlinkDevice();
    void setupStepOverDevice(const char* buffer);
    void setupTopazDevice(const char* buffer);
    void setupMouseDevice();
    void setupMxDevice();
    void setupSisNetDevice();
    void setupIngenicoDevice();
    void deviceGetLcdSize(int* width, int* height);
    // A pad with an LCD of its own: device id, LCD kind 2 and the LCD size
    // the module reports, else the given one.
    void describeExternalLcd(int deviceId, int width, int height);
    // WTInfoA (100, index): the answer of 0 < n <= limit bytes, or false.
    bool readDeviceInfo(uint32_t index, int limit, std::vector<uint8_t>* out);
    // WTInfoA (100, index) as a 32-bit value; false when not answered.
    bool readDeviceInt(uint32_t index, int* value);
    // The hardware handle name from WTInfoA (100, 0x8003), 0 < n < 260.
    void readHardwareHandleName();
    // The device's configuration text from WTInfoA (100, 0x8012).
    void readDeviceConfiguration();
    // The module binding, or null.
    WintabInterface* module() const { return m_wintabAccess ? m_wintabAccess->get() : nullptr; }

    std::unique_ptr<WintabAccess> m_wintabAccess;
    platform::NamedLock m_hSynch;
    uint32_t m_acquiryFlags = 0;
    int32_t m_monitorIndex = -1;
    HX_WNDPROC m_DefWndProc = nullptr;
    bool m_ownWindow = false;
    HX_HWND m_hWnd = nullptr;
    HX_HCTX m_hCtx = nullptr;
    int32_t m_lastError = 0;
    int32_t m_acquireTime = -1;
    int32_t m_lastTime = 0;
    uint32_t m_lastTick = 0;
    int32_t m_rateDuration = 0;
    uint32_t m_rateCount = 0;
    uint32_t m_totalVectors = 0;
    int32_t m_rateStart = 0;
    bool m_penWasUp = false;
    int32_t m_lastInkPressure = 0;
    int32_t m_firstTime = -1;

private:
    void openContext();
    void handleStatus(int source, int detail);
    void closeContext();
    // Sends KV_DESTROY, destroys an own window and forgets it.
    void giveWindowBack();
    void defaultTreatment(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM, HX_LRESULT* result);
    void measureRate(int time, bool pressed);
    void sendInk(const HX_WINTAB_PACKET& packet, int time, int maxPressure);
    bool hasNoAccess(const char* function);
};

}  // namespace harvox::padaccess
