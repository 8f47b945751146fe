#include "utility/kvprocess.h"

#include "platform/text/ansi_codepage.h"
#include "platform/modules/dynamic_module.h"
#include "utility/lprintf.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t kModuleNameUnits = 260;

// The load messages, with the module name as 8-bit ("%s") or UTF-16 ("%S")
// text.
struct LoadMessages {
    const char* exception;
    const char* failure;
};
const LoadMessages kNarrowNameMessages = {"KVProcess.%s(%s): cannot load Module, exception caught\n",
                                          "KVProcess.%s(%s): cannot load Module, error code %d\n"};
const LoadMessages kWideNameMessages = {"KVProcess.%s(%S): cannot load Module, exception caught\n",
                                        "KVProcess.%s(%S): cannot load Module, error code %d\n"};

// Loads through the platform layer; an exception out of the load counts as
// a failed load. Failures are logged with shownName, the name as the
// messages show it.
KVModule loadReporting(const char* function, const char* name, const void* shownName, const LoadMessages& messages)
{
    platform::ModuleError error;
    try {
        KVModule module = platform::loadModule(name, &error);
        if (module == nullptr) {
            lprintf1(messages.failure, function, shownName, static_cast<int>(error.code));
        }
        return module;
    } catch (...) {
        lprintf1(messages.exception, function, shownName);
        return nullptr;
    }
}

}  // namespace

extern "C" KVModule LoadDynamicModule(const char* name)
{
    return loadReporting("LoadDynamicModule", name, name, kNarrowNameMessages);
}

extern "C" KVModule LoadDynamicModuleU(const char* name)
{
    // The name is logged as UTF-16 text, so that it shows as it is written.
    std::u16string wideName;
    if (name == nullptr || !platform::ansiToUtf16(name, std::strlen(name), &wideName) ||
        wideName.size() > kModuleNameUnits) {
        lprintf1(kNarrowNameMessages.failure, "LoadDynamicModuleU", name,
                 static_cast<int>(platform::kModuleErrorInvalidParameter));
        return nullptr;
    }
    return loadReporting("LoadDynamicModuleU", name, wideName.c_str(), kWideNameMessages);
}

extern "C" void* GetDynamicProcAdress(KVModule module, const char* name, void* defaultValue)
{
    if (module == nullptr) {
        return defaultValue;
    }
    void* address = platform::findModuleSymbol(module, name);
    if (address == nullptr) {
        lprintf5("KVProcess.%s(%s): Proc not found\n", "GetDynamicProcAdress", name);
        return defaultValue;
    }
    return address;
}

extern "C" void FreeDynamicModule(KVModule* module)
{
    if (module == nullptr || *module == nullptr) {
        return;
    }
    platform::ModuleError error;
    if (!platform::freeModule(*module, &error)) {
        lprintf5("KVProcess.%s(): FreeLibrary() returns (%d)\n", "FreeDynamicModule", static_cast<int>(error.code));
    }
    *module = nullptr;
}
