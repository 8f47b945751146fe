#pragma once
// The "Mobinetix 3100" pad through its driver module "KV_PadCom" (18 KVpad
// functions of its own). The module posts a message to a window of the
// calling thread for each sample; that thread pumps the window's messages
// and the samples reach the listeners there. The pad is guarded within the
// terminal session by a "Local\" named lock, which any thread may give back.
#include <cstdint>
#include <string>

#include "padaccess/pad/tablet_base.h"
#include "platform/sessions/named_lock.h"

namespace harvox::padaccess {

// Window messages of the class.
constexpr uint32_t KV_MOBINETIX_SAMPLE = 0x7FD2;

class KVTabletMobinetix : public KVTabletBase {
public:
    explicit KVTabletMobinetix(const char* deviceSpec = nullptr);
    ~KVTabletMobinetix() override;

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
    int getSampleRate() override { return m_capabilities.getSampleRate(false); }
    int getAcquireTime() override { return m_acquireTime; }
    HX_HWND getWindow() override { return m_hWnd; }

    virtual void freeModul1();
    virtual int loadModul();
    virtual int createSemaphore();
    virtual int getSemaphore();
    virtual void putSemaphore1();

    static HX_LRESULT WindowProcedure(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);

private:
    // The module's functions, in the order they are resolved.
    struct PadCom {
        int32_t (*KVpadClear)();
        int32_t (*KVpadComVersion)();
        int32_t (*KVpadConnect)();
        int32_t (*KVpadGet)(int32_t* x, int32_t* y, int32_t* pressure);
        int32_t (*KVpadGetBaudRate)();
        int32_t (*KVpadGetModel)();
        int32_t (*KVpadGetPort)();
        int32_t (*KVpadGetScanRate)();
        int32_t (*KVpadHeight)();
        int32_t (*KVpadOn)();
        int32_t (*KVpadOff)();
        int32_t (*KVpadPutBmpFile)(const char* file);
        int32_t (*KVpadRecord)(HX_HWND window, uint32_t message, int32_t, int32_t);
        int32_t (*KVpadSetScanRate)(int32_t rate);
        int32_t (*KVpadSetConnectTimeout)(int32_t timeout);
        int32_t (*KVpadStop)();
        int32_t (*KVpadUpdate)();
        int32_t (*KVpadWidth)();
    };

    int disconnect1();
    int stopAcquire1();
    // Up to four attempts, 20 ms apart: true when the pad answered.
    bool connectPad();
    HX_LRESULT WndProc(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);
    void handleSample();
    HX_LRESULT passOn(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);
    const char* device() const { return m_capabilities.getDeviceName().c_str(); }

    void* m_hModule = nullptr;
    PadCom m_pad{};
    platform::NamedLock m_hMutex;
    HX_WNDPROC m_DefWndProc = nullptr;
    bool m_ownWindow = false;
    uint32_t m_acquiryFlags = 0;
    HX_HWND m_hWnd = nullptr;
    int32_t m_startResult = 0;
    int32_t m_acquireTime = -1;
    uint32_t m_samples = 0;
    bool m_strokeStart = false;
    int32_t m_lastPressure = 0;
    uint32_t m_startTick = 0;
};

KVTabletIF* createKVTabletMobinetix(const char* configuration);

}  // namespace harvox::padaccess
