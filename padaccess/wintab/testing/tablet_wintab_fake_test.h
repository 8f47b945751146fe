#pragma once
// A driver module played inside the test: a binding whose entry points are
// functions of the test, answering from one process-wide record, and a pad
// that binds it instead of loading a module.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "padaccess/pad/status_codes.h"
#include "padaccess/wintab/tablet_wintab.h"

namespace fake_module {

struct State {
    std::deque<HX_WINTAB_PACKET> packets;
    std::vector<std::string> calls;
    HX_LOGCONTEXTA opened{};
    bool openFails = false;
    int32_t clip[4] = {0, 0, 0, 0};
    int infoCalls = 0;
    uint32_t flags = 0;
    int32_t maxPressure = 1024;
    uint32_t packetRate = 200;
    bool acceptOptions = true;
    bool hasBackground = false;  // WTUSetBackground exported
    const char* interfaceId = "abc";
    int interfaceIdSize = 4;
};

State& state();
void reset();
void queue(int x, int y, uint32_t pressure, uint32_t time = 0xFFFFFFFFu, uint32_t buttons = 0);

// The binding: every entry point of the plain form except the virtual buttons.
class Binding : public harvox::padaccess::WintabInterface {
public:
    Binding() : WintabInterface("Tolvane", "", false) {}
    ~Binding() override { freeModul(); }
    int loadModul(void*) override;
    void freeModul() override
    {
        m_hModule = nullptr;
        std::memset(m_entries, 0, sizeof m_entries);
    }
    int WTUGetDeviceSpecifier(std::string*) override { return harvox::padaccess::UNSUPPORTED_ERR; }
};

// A pad of the system's own kind over the fake binding.
class Pad : public harvox::padaccess::KVTabletWintab {
public:
    Pad() { m_capabilities.setModulName("Tolvane"); }
    int createWintabAccess(void* argument) override
    {
        freeWintabAccess();
        m_wintabAccess = std::make_unique<harvox::padaccess::WintabAccess>();
        m_wintabAccess->set(std::make_unique<Binding>());
        return m_wintabAccess->get()->loadModul(argument);
    }
    harvox::padaccess::KVTabletCapabilities& caps() { return m_capabilities; }
    void setState(int state) { m_state = state; }
    HX_HCTX context() const { return m_hCtx; }
};

}  // namespace fake_module
