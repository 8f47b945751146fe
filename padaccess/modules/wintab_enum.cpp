/*
 * Lists the devices a driver module reports, keeping one WintabEnumImpl per module name for later
 * listings. The first call for a name loads the module and looks up its two list functions. Each
 * listing then asks the module for a new list, copies its texts and hands the list back. Load
 * failures are logged and show up as a status from getEnum.
 */
#include "padaccess/modules/wintab_enum.h"

#include <exception>
#include <map>
#include <memory>

#include "padaccess/modules/module_counts.h"
#include "padaccess/pad/status_codes.h"
#include "padaccess/modules/wintab_module_search.h"
#include "platform/modules/dynamic_module.h"
#include "paddriver/abi/wintab_abi.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

// Once constructed, the two function pointers are either both set or both null. getEnum relies on
// that alone to tell a usable module from a failed load.
class WintabEnumImpl {
public:
    explicit WintabEnumImpl(const std::string& name) : m_modulName(name)
    {
        static const char kName[] = "WintabEnumImpl::WintabEnumImpl";
        if (name.empty()) {
            lprintf4("%s(%s): unknown driver, modul name is empty\n", kName, "NULL");
            return;
        }
        unsigned long error = 0;
        m_hModule = LoadWintabModule(name, &error);
        if (m_hModule == nullptr) {
            lprintf4("%s(%s): cannot find driver, (rc = %d, 0x%x)\n", kName, name.c_str(), static_cast<int>(error),
                     static_cast<unsigned>(error));
            return;
        }
        // The count goes by module name and is shared with the pad bindings. While a listing holds
        // its count, freeing the last pad on that name leaves 1, not 0.
        IncrementModulCount(name);
        m_deviceList = reinterpret_cast<HX_WTUDeviceList>(::platform::findModuleSymbol(m_hModule, "WTUDeviceList"));
        m_freeList = reinterpret_cast<HX_WTUFreeList>(::platform::findModuleSymbol(m_hModule, "WTUFreeList"));
        // One function without the other is no use: the list belongs to the module and must go
        // back through WTUFreeList.
        if (m_deviceList == nullptr || m_freeList == nullptr) {
            freeModule();
        }
    }

    void freeModule()
    {
        static const char kName[] = "WintabEnumImpl::freeModule";
        if (m_hModule != nullptr) {
            const int count = DecrementModulCount(m_modulName);
            lprintf4("%s(%s): Modulecount %d\n", kName, m_modulName.c_str(), count);
            if (count <= 0) {
                lprintf4("%s(%s): unloading driver()\n", kName, m_modulName.c_str());
                try {
                    ::platform::freeModule(m_hModule);
                } catch (const std::exception& e) {
                    lprintf1("%s(%s): exception in FreeLibrary, %s\n", kName, m_modulName.c_str(), e.what());
                } catch (...) {
                    lprintf1("%s(%s): exception in FreeLibrary\n", kName, m_modulName.c_str());
                }
            }
        }
        m_deviceList = nullptr;
        m_freeList = nullptr;
        m_hModule = nullptr;
    }

    int getEnum(std::vector<std::string>* descriptions, std::vector<std::string>* configurations)
    {
        static const char kName[] = "WintabEnum::getEnum";
        descriptions->clear();
        configurations->clear();
        if (m_deviceList == nullptr || m_freeList == nullptr) {
            return UNSUPPORTED_ERR;
        }
        try {
            HX_WINTAB_DEVICE_ENTRY* list = nullptr;
            const int count = m_deviceList(&list);
            if (count <= 0 || list == nullptr) {
                return count;
            }
            for (int i = 0; i < count; ++i) {
                // A null text becomes an empty one, so both vectors grow together and index i
                // means the same device in each.
                descriptions->push_back(list[i].description != nullptr ? list[i].description : "");
                configurations->push_back(list[i].configuration != nullptr ? list[i].configuration : "");
            }
            // The texts are copies by now, so they outlive the module's list.
            m_freeList(list);
            return count;
        } catch (const std::exception& e) {
            lprintf1("%s(%s): exception while listing devices, %s\n", kName, m_modulName.c_str(), e.what());
        } catch (...) {
            lprintf1("%s(%s): exception while listing devices\n", kName, m_modulName.c_str());
        }
        // The exception may have come after some entries were added; the caller gets -8 with empty
        // vectors, not a partial list.
        descriptions->clear();
        configurations->clear();
        return INTERNAL_ERR;
    }

private:
    HX_WTUDeviceList m_deviceList = nullptr;
    HX_WTUFreeList m_freeList = nullptr;
    void* m_hModule = nullptr;
    std::string m_modulName;
};

}  // namespace

int enumerateWintabModule(void*, const std::string& modulName, std::vector<std::string>* descriptions,
                          std::vector<std::string>* configurations)
{
    static auto* const modules = new std::map<std::string, std::unique_ptr<WintabEnumImpl>>;
    std::unique_ptr<WintabEnumImpl>& entry = (*modules)[modulName];
    // The object is stored even when its load failed, so later calls give -5 without a new
    // attempt.
    if (!entry) {
        entry = std::make_unique<WintabEnumImpl>(modulName);
    }
    return entry->getEnum(descriptions, configurations);
}

}  // namespace harvox::padaccess
