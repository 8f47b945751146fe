#pragma once
// One binding of a Wintab-style driver module for one pad object: the plain
// entry points (WintabStandard) or their session-based "M" twins
// (WintabExtended), behind one call interface. A missing entry point makes
// its call return 0 (null for WTOpenA).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "padaccess/pad/status_codes.h"
#include "paddriver/abi/wintab_abi.h"

namespace harvox::padaccess {

// The entry points, in the order of the interface's slots.
enum WintabEntry {
    eWTInfoA,
    eWTOpenA,
    eWTClose,
    eWTQueueSizeSet,
    eWTGetA,
    eWTOverlap,
    eWTPacketsGet,
    eWTUSetBackground,
    eWTUSetFlags,
    eWTUReleaseA,
    eWTUSetInkVisible,
    eWTUGetLcdSize,
    eWTUSetBackgroundImage,
    eWTUGetDeviceSpecifier,
    eWTUConnect,
    eWTUDisconnect,
    eWTUAddVirtualButton,
    eWTUClearVirtualButton,
    eMWTUStartSession,
    eMWTUStartSession2,
    kWintabEntryCount
};

class WintabInterface {
public:
    WintabInterface(const std::string& modulName, const std::string& configuration, bool extended);
    virtual ~WintabInterface() = default;
    WintabInterface(const WintabInterface&) = delete;
    WintabInterface& operator=(const WintabInterface&) = delete;

    virtual void freeModul() = 0;
    virtual int loadModul(void* loaderArgument) = 0;
    bool isLoaded() const { return m_hModule != nullptr; }

    int WTInfoA(uint32_t category, uint32_t index, void* buffer);
    HX_HCTX WTOpenA(HX_HWND window, HX_LOGCONTEXTA* context, int enable);
    int WTClose(HX_HCTX context);
    int WTQueueSizeSet(HX_HCTX context, int size);
    int WTGetA(HX_HCTX context, HX_LOGCONTEXTA* record);
    int WTOverlap(HX_HCTX context, int flag);
    int WTPacketsGet(HX_HCTX context, int maximum, void* packets);
    int WTUSetBackground(int destination, void* data, int left, int right, int top, int bottom);
    int WTUSetFlags(uint32_t flags);
    int WTUReleaseA();
    int WTUSetInkVisible(int visible);
    int WTUGetLcdSize(int* width, int* height);
    int WTUSetBackgroundImage(int destination, const void* data, int length, int left, int right, int top,
                              int bottom);
    virtual int WTUGetDeviceSpecifier(std::string* out) = 0;
    int WTUConnect(HX_HCTX* context);
    int WTUDisconnect(HX_HCTX context);
    int WTUAddVirtualButton(const int* area, int id);
    int WTUClearVirtualButton();
    // Presence tests: loaded and the entry point exists.
    bool has(WintabEntry entry) const { return m_hModule != nullptr && m_entries[entry] != nullptr; }

    const std::string& modulName() const { return m_modulName; }

protected:
    // Resolves every name of the binding's form; false (each logged) when
    // one of the seven Wintab functions is missing.
    bool resolveEntries();
    // Gives back this binding's load of the module; last: the count of the
    // name reached 0 (logged as unloading).
    void unload(bool last);
    // Counts and loads the module; false (logged, -29) when it is missing.
    bool loadCounted();
    // WTUConnect and WTUDisconnect both or neither; false logged.
    bool checkConnectPair();
    // The sizes of the interface id and the device name: 0, or -28 logged.
    int querySizes();
    // A family's minimum: each missing name logged with its message; false
    // when one is missing.
    struct Need {
        bool missing;
        const char* message;
    };
    bool reportMissing(const std::vector<Need>& needs);
    // The end of loadModul: refuses an incomplete module (-29), runs start
    // otherwise, releases the module after any failure; logs the outcome.
    int finishBinding(bool complete, const std::function<int()>& start);

    void* m_hModule = nullptr;
    void* m_entries[kWintabEntryCount] = {};
    std::string m_modulName;
    std::string m_configuration;
    const bool m_extended;
    HX_SESSION m_pSession = nullptr;
    void* m_loaderArgument = nullptr;

private:
    template <typename Plain, typename Session, typename... Args>
    int call(WintabEntry entry, Args... args);
};

class WintabStandard : public WintabInterface {
public:
    WintabStandard(const std::string& modulName, const std::string& configuration)
        : WintabInterface(modulName, configuration, false)
    {
    }
    ~WintabStandard() override { freeModul(); }
    void freeModul() override;
    int loadModul(void* loaderArgument) override;
    int WTUGetDeviceSpecifier(std::string* out) override;
};

class WintabExtended : public WintabInterface {
public:
    WintabExtended(const std::string& modulName, const std::string& configuration)
        : WintabInterface(modulName, configuration, true)
    {
    }
    ~WintabExtended() override { freeModul(); }
    void freeModul() override;
    int loadModul(void* loaderArgument) override;
    int WTUGetDeviceSpecifier(std::string* out) override;
};

// The holder a pad class keeps: forwards to the bound interface; without
// one, WTUGetDeviceSpecifier, WTUAddVirtualButton and WTUClearVirtualButton
// give -28 and everything else 0.
class WintabAccess {
public:
    WintabInterface* get() const { return m_interface.get(); }
    void set(std::unique_ptr<WintabInterface> bound) { m_interface = std::move(bound); }
    bool isLoaded() const { return m_interface && m_interface->isLoaded(); }
    bool has(WintabEntry entry) const { return m_interface && m_interface->has(entry); }
    int WTUGetDeviceSpecifier(std::string* out) { return m_interface ? m_interface->WTUGetDeviceSpecifier(out) : NO_ACCESS_ERR; }
    int WTUAddVirtualButton(const int* area, int id)
    {
        return m_interface ? m_interface->WTUAddVirtualButton(area, id) : NO_ACCESS_ERR;
    }
    int WTUClearVirtualButton() { return m_interface ? m_interface->WTUClearVirtualButton() : NO_ACCESS_ERR; }
    // Every other operation: through get() when bound.
    void release()
    {
        if (m_interface) {
            m_interface->freeModul();
        }
    }
    void reset() { m_interface.reset(); }

private:
    std::unique_ptr<WintabInterface> m_interface;
};

// Binds the module for a pad: the session form first, the plain form when
// the module has no sessions (-29). 0, -8, -28 or -29.
int createWintabInterface(WintabAccess* holder, void* loaderArgument, const std::string& modulName,
                          const std::string& configuration);

}  // namespace harvox::padaccess
