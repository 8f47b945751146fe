/*
 * Binds a driver module's entry points to one pad object and routes the pad's calls to them, with
 * or without a leading session argument. createWintabInterface tries the session form first and
 * the plain form only after NO_MODULE_ERR. Each loadModul loads and counts the module, fills the
 * m_entries slots, checks what the module's family needs, and lets finishBinding start and probe
 * the driver. freeModul undoes this in reverse: lower the count, call the module's release
 * function, unload, clear the slots. The count per module name is shared by all bindings and
 * decides when the final release call is made.
 */
#include "padaccess/modules/wintab_interface.h"

#include <cstring>
#include <vector>

#include "padaccess/modules/module_counts.h"
#include "padaccess/pad/status_codes.h"
#include "padaccess/modules/wintab_module_search.h"
#include "platform/modules/dynamic_module.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

// Indexed by WintabEntry, so the order must match the enum. A name left out would still compile
// and leave a null pointer at the end, which resolveEntries would turn into a std::string. The
// last two names carry their M already.
const char* const kNames[kWintabEntryCount] = {
    "WTInfoA",          "WTOpenA",          "WTClose",          "WTQueueSizeSet",
    "WTGetA",           "WTOverlap",        "WTPacketsGet",     "WTUSetBackground",
    "WTUSetFlags",      "WTUReleaseA",      "WTUSetInkVisible", "WTUGetLcdSize",
    "WTUSetBackgroundImage", "WTUGetDeviceSpecifier", "WTUConnect", "WTUDisconnect",
    "WTUAddVirtualButton", "WTUClearVirtualButton", "MWTUStartSession", "MWTUStartSession2"};

// The seven Wintab names with the short form their messages use.
const struct {
    WintabEntry entry;
    // Used in messages only: a missing MWTInfoA is logged as "MWTInfo not defined".
    const char* shortName;
} kWintabSeven[] = {{eWTInfoA, "WTInfo"},         {eWTOpenA, "WTOpen"},           {eWTClose, "WTClose"},
                    {eWTGetA, "WTGet"},           {eWTQueueSizeSet, "WTQueueSizeSet"}, {eWTPacketsGet, "WTPacketsGet"},
                    {eWTOverlap, "WTOverlap"}};

const char kStandardName[] = "WintabStandard::loadModul";
const char kExtendedName[] = "WintabExtended::loadModul";

}  // namespace

WintabInterface::WintabInterface(const std::string& modulName, const std::string& configuration, bool extended)
    : m_modulName(modulName), m_configuration(configuration), m_extended(extended)
{
}

// Plain and Session are the function types of the same entry in the two forms; they differ by the
// leading session argument. The slots are untyped pointers, so the cast accepts any function type
// and a wrong pair is not caught by the compiler. The 0 for a missing entry looks the same as a 0
// from the module; callers who must know the difference ask has() first.
template <typename Plain, typename Session, typename... Args>
int WintabInterface::call(WintabEntry entry, Args... args)
{
    if (!has(entry)) {
        return 0;
    }
    if (m_extended) {
        return reinterpret_cast<Session>(m_entries[entry])(m_pSession, args...);
    }
    return reinterpret_cast<Plain>(m_entries[entry])(args...);
}

int WintabInterface::WTInfoA(uint32_t category, uint32_t index, void* buffer)
{
    return call<HX_WTInfoA, HX_MWTInfoA>(eWTInfoA, category, index, buffer);
}

// Written out instead of using call(), because the result is a context handle and not an int.
HX_HCTX WintabInterface::WTOpenA(HX_HWND window, HX_LOGCONTEXTA* context, int enable)
{
    if (!has(eWTOpenA)) {
        return nullptr;
    }
    if (m_extended) {
        return reinterpret_cast<HX_MWTOpenA>(m_entries[eWTOpenA])(m_pSession, window, context, enable);
    }
    return reinterpret_cast<HX_WTOpenA>(m_entries[eWTOpenA])(window, context, enable);
}

int WintabInterface::WTClose(HX_HCTX context)
{
    return call<HX_WTClose, HX_MWTClose>(eWTClose, context);
}

int WintabInterface::WTQueueSizeSet(HX_HCTX context, int size)
{
    return call<HX_WTQueueSizeSet, HX_MWTQueueSizeSet>(eWTQueueSizeSet, context, size);
}

int WintabInterface::WTGetA(HX_HCTX context, HX_LOGCONTEXTA* record)
{
    return call<HX_WTGetA, HX_MWTGetA>(eWTGetA, context, record);
}

int WintabInterface::WTOverlap(HX_HCTX context, int flag)
{
    return call<HX_WTOverlap, HX_MWTOverlap>(eWTOverlap, context, flag);
}

int WintabInterface::WTPacketsGet(HX_HCTX context, int maximum, void* packets)
{
    return call<HX_WTPacketsGet, HX_MWTPacketsGet>(eWTPacketsGet, context, maximum, packets);
}

int WintabInterface::WTUSetBackground(int destination, void* data, int left, int right, int top, int bottom)
{
    return call<HX_WTUSetBackground, HX_MWTUSetBackground>(eWTUSetBackground, destination, data, left, right, top,
                                                           bottom);
}

int WintabInterface::WTUSetFlags(uint32_t flags)
{
    return call<HX_WTUSetFlags, HX_MWTUSetFlags>(eWTUSetFlags, flags);
}

// The plain form passes on the module's result. The session form ends this object's session and
// returns 0; clearing m_pSession keeps a second call, or a later freeModul, from releasing the
// same session again. The module itself stays loaded in both forms.
int WintabInterface::WTUReleaseA()
{
    if (!m_extended) {
        return has(eWTUReleaseA) ? reinterpret_cast<HX_WTUReleaseA>(m_entries[eWTUReleaseA])() : 0;
    }
    if (has(eWTUReleaseA) && m_pSession != nullptr) {
        reinterpret_cast<HX_MWTUReleaseA>(m_entries[eWTUReleaseA])(m_pSession);
        m_pSession = nullptr;
    }
    return 0;
}

int WintabInterface::WTUSetInkVisible(int visible)
{
    return call<HX_WTUSetInkVisible, HX_MWTUSetInkVisible>(eWTUSetInkVisible, visible);
}

int WintabInterface::WTUGetLcdSize(int* width, int* height)
{
    return call<HX_WTUGetLcdSize, HX_MWTUGetLcdSize>(eWTUGetLcdSize, width, height);
}

int WintabInterface::WTUSetBackgroundImage(int destination, const void* data, int length, int left, int right,
                                           int top, int bottom)
{
    return call<HX_WTUSetBackgroundImage, HX_MWTUSetBackgroundImage>(eWTUSetBackgroundImage, destination, data,
                                                                     length, left, right, top, bottom);
}

int WintabInterface::WTUConnect(HX_HCTX* context)
{
    return call<HX_WTUConnect, HX_MWTUConnect>(eWTUConnect, context);
}

int WintabInterface::WTUDisconnect(HX_HCTX context)
{
    return call<HX_WTUDisconnect, HX_MWTUDisconnect>(eWTUDisconnect, context);
}

int WintabInterface::WTUAddVirtualButton(const int* area, int id)
{
    // Reads four ints from area even when the entry is missing, so area must never be null. The
    // module is handed the local copy, which keeps the caller's const array out of its reach.
    int copy[4] = {area[0], area[1], area[2], area[3]};
    return call<HX_WTUAddVirtualButton, HX_MWTUAddVirtualButton>(eWTUAddVirtualButton, copy, id);
}

int WintabInterface::WTUClearVirtualButton()
{
    return call<HX_WTUClearVirtualButton, HX_MWTUClearVirtualButton>(eWTUClearVirtualButton);
}

bool WintabInterface::resolveEntries()
{
    for (int entry = 0; entry < kWintabEntryCount; ++entry) {
        const bool sessionStart = entry == eMWTUStartSession || entry == eMWTUStartSession2;
        // The slot stays null here, since loadModul ran freeModul first and that zeroed the table.
        if (sessionStart && !m_extended) {
            continue;
        }
        // In the session form WTInfoA becomes MWTInfoA, while MWTUStartSession is looked up as it
        // stands; the plain form uses the table's names unchanged.
        const std::string name = (m_extended && !sessionStart ? "M" : "") + std::string(kNames[entry]);
        m_entries[entry] = ::platform::findModuleSymbol(m_hModule, name.c_str());
    }
    bool complete = true;
    for (const auto& wintab : kWintabSeven) {
        if (m_entries[wintab.entry] == nullptr) {
            // The joined text is itself the format string, so a short name must not contain a
            // percent sign.
            lprintf3((std::string("%s(%s): ") + (m_extended ? "M" : "") + wintab.shortName + " not defined\n").c_str(),
                     m_extended ? kExtendedName : kStandardName, m_modulName.c_str());
            complete = false;
        }
    }
    return complete;
}

bool WintabInterface::loadCounted()
{
    unsigned long error = 0;
    m_hModule = LoadWintabModule(m_modulName, &error);
    if (m_hModule == nullptr) {
        lprintf4("%s(%s): cannot find driver, (rc = %d, 0x%x)\n", m_extended ? kExtendedName : kStandardName,
                 m_modulName.c_str(), static_cast<int>(error), static_cast<unsigned>(error));
        return false;
    }
    // Counted only after a successful load, so each non-null m_hModule stands for exactly one
    // count, which freeModul takes back.
    IncrementModulCount(m_modulName);
    return true;
}

bool WintabInterface::checkConnectPair()
{
    // Compares the two null tests: both present or both absent passes, just one of them fails.
    if ((m_entries[eWTUConnect] == nullptr) == (m_entries[eWTUDisconnect] == nullptr)) {
        return true;
    }
    lprintf2("%s(%s): missing methods Connect %p, Disconnect %p, cannot use Pad\n",
             m_extended ? kExtendedName : kStandardName, m_modulName.c_str(), m_entries[eWTUConnect],
             m_entries[eWTUDisconnect]);
    return false;
}

// Goes through the whole list without stopping, so the log names everything that is missing. A
// message starting with "Info:" refuses the module like any other; an entry that is truly optional
// must be logged outside the list. Each message needs two %s, for function and module name. An
// empty list counts as complete.
bool WintabInterface::reportMissing(const std::vector<Need>& needs)
{
    bool complete = true;
    for (const Need& need : needs) {
        if (need.missing) {
            lprintf3(need.message, m_extended ? kExtendedName : kStandardName, m_modulName.c_str());
            complete = false;
        }
    }
    return complete;
}

int WintabInterface::finishBinding(bool complete, const std::function<int()>& start)
{
    const char* const function = m_extended ? kExtendedName : kStandardName;
    // Stands for both refusals below, an incomplete module and a lone Connect or Disconnect. In
    // the session form this value is what makes createWintabInterface go on to the plain form.
    int result = NO_MODULE_ERR;
    if (!complete) {
        lprintf2("%s(%s): missing methods, cannot use Pad\n", function, m_modulName.c_str());
    } else if (checkConnectPair()) {
        result = start();
    }
    // Covers a failed start too: freeModul is virtual, so the session form also releases a session
    // that was opened before querySizes failed. An exception from start skips this and is handled
    // in createWintabInterface.
    if (result != 0) {
        freeModul();
    }
    lprintf5("%s(%s): %sloaded\n", function, m_modulName.c_str(), isLoaded() ? "" : "not ");
    return result;
}

int WintabInterface::querySizes()
{
    // With a null buffer WTInfo copies nothing and only returns the size needed. The sizes are not
    // kept; they show that the driver answers. An id length of 20 with a name length of 0 gives
    // NO_ACCESS_ERR. In the session form m_pSession must be set before this, as call() passes it
    // along.
    const int idLength = WTInfoA(HX_WTI_INTERFACE, HX_IFC_WINTABID, nullptr);
    const int nameLength = WTInfoA(HX_WTI_DEVICES, HX_DVC_NAME, nullptr);
    if (idLength <= 0 || nameLength <= 0) {
        lprintf2("%s(%s): cannot initialize, iIFLen %d, iNLen %d\n", m_extended ? kExtendedName : kStandardName,
                 m_modulName.c_str(), idLength, nameLength);
        return NO_ACCESS_ERR;
    }
    return 0;
}

// The module's release function must have been called before this, because the addresses in
// m_entries may be invalid afterwards. The caller clears m_hModule and the slots.
void WintabInterface::unload(bool last)
{
    const char* const name = m_extended ? "WintabExtended::freeModul" : "WintabStandard::freeModul";
    if (last) {
        lprintf4("%s(%s): unloading driver()\n", name, m_modulName.c_str());
    }
    // Every binding gives back its own load: the module leaves the process
    // with the last one.
    try {
        ::platform::freeModule(m_hModule);
    } catch (...) {
        // Swallowed, because freeModul also runs from the destructors, where an escaping exception
        // would end the process.
        lprintf1("%s(%s): exception in FreeLibrary\n", name, m_modulName.c_str());
    }
}

// ----- the plain form -----

int WintabStandard::loadModul(void*)
{
    // Makes a repeated load start from a clean state: the earlier load and its count are given
    // back before new ones are taken.
    freeModul();
    const char* const name = m_modulName.c_str();
    if (m_modulName.empty()) {
        lprintf4("%s(%s): unknown driver, modul name is empty\n", kStandardName, name);
        return INTERNAL_ERR;
    }
    if (!loadCounted()) {
        return NO_MODULE_ERR;
    }
    bool complete = resolveEntries();
    // The family's minimum: each missing name with its message.
    std::vector<Need> needs;
    const auto missing = [this](WintabEntry e) { return m_entries[e] == nullptr; };
    // The family checks run only when the seven basic functions are there. A module of another
    // name needs nothing beyond those seven, a matching Connect pair and the size query.
    if (complete && isModuleNamed(m_modulName, {"gravlin"})) {
        needs = {{missing(eWTUSetInkVisible), "%s(%s): Info: WTUSetInkVisible not defined\n"},
                 {missing(eWTUSetBackground), "%s(%s): WTUSetBackground not defined\n"},
                 {missing(eWTUReleaseA), "%s(%s): WTURelease not defined\n"},
                 {missing(eWTUSetBackgroundImage), "%s(%s): WTUSetBackgroundImage not defined\n"},
                 {missing(eWTUGetLcdSize), "%s(%s): Info: WTUGetLcdSize not defined\n"}};
    } else if (complete && isModuleNamed(m_modulName, {"kv_sodrv", "kv_tzdrv"})) {
        needs = {{missing(eWTUSetFlags), "%s(%s): Info: WTUSetFlags not defined\n"},
                 {missing(eWTUSetBackground), "%s(%s): WTUSetBackground not defined\n"}};
        // Kept out of needs, so a module without WTUGetLcdSize is logged but still bound.
        if (missing(eWTUGetLcdSize)) {
            lprintf3("%s(%s): Info: WTUGetLcdSize not defined, please update to newer QUORVEL driver\n",
                     kStandardName, name);
        }
    } else if (complete && isModuleNamed(m_modulName, {"tolvane"})) {
        needs = {{missing(eWTUGetLcdSize), "%s(%s): Info: WTUGetLcdSize not defined\n"},
                 {missing(eWTUSetFlags), "%s(%s): Info: WTUSetFlags not defined\n"},
                 {missing(eWTUSetBackgroundImage) && missing(eWTUSetBackground),
                  "%s(%s): WTUSetBackground(Image) not defined\n"},
                 {missing(eWTUConnect), "%s(%s): Info: WTUConnect not defined\n"},
                 {missing(eWTUDisconnect), "%s(%s): Info: WTUDisconnect not defined\n"}};
    }
    // When one of the seven was missing, needs is empty and reportMissing returns true; the &&
    // keeps the earlier false.
    complete = reportMissing(needs) && complete;
    return finishBinding(complete, [this] { return querySizes(); });
}

// Can be called repeatedly: with a null handle only the clearing is left to do. With two bindings
// on one name, the first call brings the count to 1 and gives back its load only; the second
// reaches 0 and calls WTUReleaseA before unloading.
void WintabStandard::freeModul()
{
    if (m_hModule != nullptr) {
        const int count = DecrementModulCount(m_modulName);
        lprintf4("%s(%s): Modulecount %d\n", "WintabStandard::freeModul", m_modulName.c_str(), count);
        if (count <= 0) {
            try {
                // The plain release takes no session and so cannot be limited to this binding,
                // which is why it waits for the last one. m_hModule must still be set here, or
                // has() would turn the call into a no-op.
                WTUReleaseA();
            } catch (...) {
                lprintf1("%s(%s): exception in WTURelease()\n", "WintabStandard::freeModul", m_modulName.c_str());
            }
        }
        unload(count <= 0);
    }
    m_hModule = nullptr;
    std::memset(m_entries, 0, sizeof m_entries);
}

int WintabStandard::WTUGetDeviceSpecifier(std::string* out)
{
    // The module is told 1023 bytes, so the last byte of the zeroed buffer stays as terminator.
    // Any non-zero result counts as success here, while the session form wants one above 0. On
    // failure out is left as it was.
    char buffer[1024] = {};
    if (has(eWTUGetDeviceSpecifier) &&
        reinterpret_cast<HX_WTUGetDeviceSpecifier>(m_entries[eWTUGetDeviceSpecifier])(buffer, sizeof buffer - 1) != 0) {
        *out = buffer;
        return 0;
    }
    return UNSUPPORTED_ERR;
}

// ----- the session form -----

int WintabExtended::loadModul(void* loaderArgument)
{
    // Kept for the start function at the end of loadModul, which passes it to MWTUStartSession2.
    m_loaderArgument = loaderArgument;
    freeModul();
    // Other names are turned away before anything is loaded, and the result sends
    // createWintabInterface straight to the plain form.
    if (!isModuleNamed(m_modulName, {"kv_sodrv", "kv_tzdrv", "kv_stsdrv", "kv_remotedrv", "tolvane"})) {
        return NO_MODULE_ERR;
    }
    const char* const name = m_modulName.c_str();
    if (!loadCounted()) {
        return NO_MODULE_ERR;
    }
    bool complete = resolveEntries();
    const auto missing = [this](WintabEntry e) { return m_entries[e] == nullptr; };
    // Beyond the seven basic functions, every session module needs a release function, one of the
    // two start functions and the device specifier.
    if (missing(eWTUReleaseA)) {
        lprintf3("%s(%s): MWTURelease not defined\n", kExtendedName, name);
        complete = false;
    }
    if (missing(eMWTUStartSession) && missing(eMWTUStartSession2)) {
        lprintf3("%s(%s): MWTUStartSession not defined\n", kExtendedName, name);
        complete = false;
    }
    if (missing(eWTUGetDeviceSpecifier)) {
        lprintf3("%s(%s): MWTUGetDeviceSpecifier not defined\n", kExtendedName, name);
        complete = false;
    }
    if (!missing(eMWTUStartSession2)) {
        lprintf4("%s(): Module %s exports WTUStartSession2 (%p)\n", kExtendedName, name, m_entries[eMWTUStartSession2]);
    }
    // kv_stsdrv and kv_remotedrv match neither branch, so the common minimum is enough for them.
    if (complete && isModuleNamed(m_modulName, {"kv_sodrv", "kv_tzdrv"})) {
        if (missing(eWTUSetFlags)) {
            lprintf3("%s(%s): Info: MWTUSetFlags not defined\n", kExtendedName, name);
            complete = false;
        }
        if (missing(eWTUSetBackground)) {
            lprintf3("%s(%s): WTUSetBackground not defined\n", kExtendedName, name);
            complete = false;
        }
        // Logged only; complete stays as it is and the module can still be bound.
        if (missing(eWTUGetLcdSize)) {
            lprintf3("%s(%s): Info: MWTUGetLcdSize not defined, please update to newer QUORVEL driver\n",
                     kExtendedName, name);
        }
    } else if (complete && isModuleNamed(m_modulName, {"tolvane"})) {
        complete = reportMissing({{missing(eWTUSetFlags), "%s(%s): Info: MWTUSetFlags not defined\n"},
                                  {missing(eWTUSetBackground) && missing(eWTUSetBackgroundImage),
                                   "%s(%s): WTUSetBackground(Image) not defined\n"},
                                  {missing(eWTUConnect), "%s(%s): WTUConnect not defined\n"},
                                  {missing(eWTUDisconnect), "%s(%s): WTUDisconnect not defined\n"}});
    }
    return finishBinding(complete, [this, name, missing] {
        // Runs only when complete is true, so at least one start function exists and the second
        // branch never calls a null pointer. MWTUStartSession2 is preferred when present, as it
        // alone receives the loader argument.
        m_pSession = !missing(eMWTUStartSession2)
                         ? reinterpret_cast<HX_MWTUStartSession2>(m_entries[eMWTUStartSession2])(
                               m_loaderArgument, m_configuration.c_str())
                         : reinterpret_cast<HX_MWTUStartSession>(m_entries[eMWTUStartSession])(
                               m_configuration.c_str());
        // Not NO_MODULE_ERR: the module does have sessions but gave none, so createWintabInterface
        // stops here without trying the plain form.
        if (m_pSession == nullptr) {
            lprintf2("%s(%s): cannot initialize session, m_pSession = NULL\n", kExtendedName, name);
            return NO_ACCESS_ERR;
        }
        return querySizes();
    });
}

void WintabExtended::freeModul()
{
    static const char kName[] = "WintabExtended::freeModul";
    if (m_hModule != nullptr) {
        const int count = DecrementModulCount(m_modulName);
        lprintf4("%s(%s): Modulecount %d\n", kName, m_modulName.c_str(), count);
        // Taken straight from the slot, because WTUReleaseA() does nothing without a session and
        // could not make the null call below.
        const auto release = reinterpret_cast<HX_MWTUReleaseA>(m_entries[eWTUReleaseA]);
        try {
            if (release != nullptr && m_pSession != nullptr) {
                release(m_pSession);
            }
        } catch (...) {
            lprintf1("%s(%s): exception in WTURelease()\n", kName, m_modulName.c_str());
        }
        m_pSession = nullptr;
        // The last binding of the name makes one more release call, with a null session. It has
        // its own try block, so a throw from the first release prevents neither this call nor the
        // unload.
        if (count <= 0) {
            try {
                if (release != nullptr) {
                    release(nullptr);
                }
            } catch (...) {
                lprintf1("%s(%s): exception in WTURelease()\n", kName, m_modulName.c_str());
            }
        }
        unload(count <= 0);
    }
    m_hModule = nullptr;
    m_pSession = nullptr;
    std::memset(m_entries, 0, sizeof m_entries);
}

int WintabExtended::WTUGetDeviceSpecifier(std::string* out)
{
    // True before a successful load, after freeModul, and also after WTUReleaseA, which ends the
    // session while the module stays loaded.
    if (m_pSession == nullptr) {
        return SESSION_ERR;
    }
    char buffer[1024] = {};
    if (has(eWTUGetDeviceSpecifier) &&
        reinterpret_cast<HX_MWTUGetDeviceSpecifier>(m_entries[eWTUGetDeviceSpecifier])(m_pSession, buffer,
                                                                                       sizeof buffer - 1) > 0) {
        *out = buffer;
        return 0;
    }
    out->clear();
    return UNSUPPORTED_ERR;
}

// For example, a kv_sodrv module that exports only the plain names fails in the session form with
// -29, is unloaded, and is then loaded again as WintabStandard.
int createWintabInterface(WintabAccess* holder, void* loaderArgument, const std::string& modulName,
                          const std::string& configuration)
{
    // A module that throws while it is initialised gives -8; its binding goes.
    const auto bind = [&]() {
        try {
            return holder->get()->loadModul(loaderArgument);
        } catch (...) {
            lprintf1("%s(%s): exception while loading the driver\n", "createWintabInterface", modulName.c_str());
            // The throw may have come after the module was loaded and counted, so handle, count
            // and any session are given back here.
            holder->get()->freeModul();
            return INTERNAL_ERR;
        }
    };
    holder->set(std::make_unique<WintabExtended>(modulName, configuration));
    int result = bind();
    // Only NO_MODULE_ERR leads to the second attempt; success, a failed session and an exception
    // are all final.
    if (result != NO_MODULE_ERR) {
        return result;
    }
    // Replacing the holder's object destroys the session form, which finds nothing left to free
    // because its failed load already cleaned up.
    holder->set(std::make_unique<WintabStandard>(modulName, configuration));
    result = bind();
    // After a failed plain attempt the holder is empty, so its has() and isLoaded() give false.
    if (result != 0) {
        holder->reset();
    }
    return result;
}

}  // namespace harvox::padaccess
