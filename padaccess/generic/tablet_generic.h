#pragma once
// The pad class of generic pad modules (module name "KV_GenericDrv"): one
// registered KVGenericModule chosen by the identity text of the device.
//
// A module calls its callbacks from a thread of its own. The events are
// queued under the pad's lock and, when startAcquire was given a window, a
// private message to that window (subclassed while acquiring) delivers them
// on the thread that pumps it; without a window they are delivered under the
// lock. After stopAcquire returns no event reaches a listener.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "padaccess/generic/generic_module.h"
#include "padaccess/pad/tablet_base.h"

namespace harvox::padaccess {

// The private message that delivers queued events on the pumping thread.
constexpr uint32_t KV_GENERIC_EVENTS = 0x7FD4;

class KVTabletGeneric : public KVTabletBase {
public:
    // With the process's registered modules.
    explicit KVTabletGeneric(const char* configuration);
    // With a list of modules of the caller's, which must outlive the pad.
    KVTabletGeneric(const char* configuration, const KVGenericModuleList& modules);
    ~KVTabletGeneric() override;

    int loadDriver(void* context) override;
    int connect() override;
    int disconnect() override;
    int startAcquire(HX_HWND window) override;
    int stopAcquire() override;
    int clearLcd() override;
    using KVTabletBase::setBackgroundImage;
    int setBackgroundImage(int destination, const void* data, int length, int x, int y, int width,
                           int height) override;
    int setBackgroundText(const char* text, int x, int y) override;
    int setAcquiryFlags(uint32_t flags) override
    {
        m_acquireFlags = flags;
        return 0;
    }
    uint32_t getAcquiryFlags() override { return m_acquireFlags; }
    int getAcquireTime() override { return m_acquireTime; }
    HX_HWND getWindow() override { return nullptr; }
    int reloadTablet() override;
    using KVTabletBase::setOption;
    int setOption(int option, int value) override;

    // The registered devices: descriptions and identity texts.
    static int enumerator(void* loaderArgument, std::vector<std::string>* descriptions,
                          std::vector<std::string>* configurations);
    static int enumerator(const KVGenericModuleList& modules, void* loaderArgument,
                          std::vector<std::string>* descriptions, std::vector<std::string>* configurations);

    static int32_t KVGT_VectorCallback(void* context, int32_t value, int32_t x, int32_t y, int32_t pressure,
                                       uint32_t time);
    static int32_t KVGT_ButtonCallback(void* context, int32_t id, int32_t value, int32_t kind);
    static int32_t KVGT_ErrorCallback(void* context, int32_t code, const char* text);
    static HX_LRESULT WindowProcedure(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);

private:
    struct Event {
        enum Kind { ink, button, virtualButton, status } kind;
        int a, b, c, d;
    };

    void lookupAccess(const char* configuration);
    // The checks every state change starts with (verb names it in the log):
    // true when the call ends here with *result (0 when the state is the
    // target already, a status on a refusal); false when it goes on.
    bool stateCheck(const char* function, const char* verb, int target, int from, int* result);
    int fillCapabilities();
    // Display size and offset from rect 21, a zero length logged and made 1.
    int readDisplayArea(const char* function);
    void showImage(const std::vector<uint8_t>& image);
    void clearDisplay();
    int stopAcquisition();
    int disconnectDevice();
    // Queues or delivers one event from a module's thread.
    void fromModule(const Event& event);
    void deliver(const Event& event);
    void deliverQueued();
    void releaseWindow();
    int scaledButton(int value) const;

    const KVGenericModuleList& m_modules;
    uint32_t m_acquireFlags = 0;
    KVGenericModule* m_module = nullptr;
    KVGT_SESSION m_session = nullptr;
    bool m_displayCleared = false;
    int32_t m_acquireTime = -1;
    uint32_t m_startTicks = 0;
    double m_scaleX = 1.0, m_scaleY = 1.0;
    std::string m_deviceConfiguration;
    std::vector<uint8_t> m_captureImage, m_idleImage;
    void* m_loaderArgument = nullptr;

    // Guards what the module's thread touches.
    std::mutex m_eventLock;
    std::deque<Event> m_queued;
    bool m_accepting = false;
    bool m_posted = false;
    HX_HWND m_hWnd = nullptr;
    HX_WNDPROC m_oldProc = nullptr;
};

KVTabletIF* createKVTabletGeneric(const char* configuration);

}  // namespace harvox::padaccess
