/*
 * Keeps at most one run-time module together with the texts of the last failure. load works on
 * local variables and puts handle, path and ownership into the shared state only once both
 * platform calls have succeeded; getSymbol then searches that handle, and the destructor frees it.
 * Nothing here locks, so threads sharing an object have to take turns.
 */
#include "foundation/base/dynamic_library.h"

#include <string>

#include "platform/modules/dynamic_module.h"

namespace de::quorvel::nubex {

struct DynamicLibrary::State {
    platform::ModuleHandle module = nullptr;
    std::string errorText;
    std::string loaderText;
    std::string fileName;
    bool owned = false;

    // The code is joined to the name of the failed call: "LoadLibrary" with code 126 gives
    // "LoadLibrary failed, error 126".
    void setError(const char* what, const platform::ModuleError& error)
    {
        errorText = std::string(what) + " failed, error " + std::to_string(error.code);
        loaderText = error.text;
    }
    void clearError()
    {
        errorText.clear();
        loaderText.clear();
    }
};

DynamicLibrary::DynamicLibrary() : mState(std::make_unique<State>()) {}

DynamicLibrary::~DynamicLibrary()
{
    if (mState->module != nullptr && mState->owned) {
        platform::freeModule(mState->module);
    }
}

bool DynamicLibrary::load(const char* fileName)
{
    State& s = *mState;
    if (s.module != nullptr && s.owned) {
        // A refused call leaves module and fileName alone, so lookups in the first module go on
        // working.
        s.errorText = "already loaded";
        s.loaderText.clear();
        return false;
    }
    s.module = nullptr;
    s.owned = false;
    s.fileName.clear();
    s.clearError();

    platform::ModuleError error;
    platform::ModuleHandle module = platform::loadModule(fileName, &error);
    if (module == nullptr) {
        s.setError("LoadLibrary", error);
        return false;
    }
    std::string path;
    if (!platform::loadedModulePath(module, &path, &error)) {
        // The handle is not in the state yet, so the destructor would not free it; it has to be
        // given back here.
        platform::freeModule(module);
        s.setError("GetModuleFileName", error);
        return false;
    }
    s.module = module;
    s.fileName = path;
    s.owned = true;
    return true;
}

void* DynamicLibrary::getSymbol(const char* exportedName)
{
    State& s = *mState;
    if (s.module == nullptr) {
        s.errorText = "not loaded";
        s.loaderText.clear();
        return nullptr;
    }
    s.clearError();
    platform::ModuleError error;
    void* address = platform::findModuleSymbol(s.module, exportedName, &error);
    if (address == nullptr) {
        s.setError("GetProcAddress", error);
    }
    return address;
}

const char* DynamicLibrary::getErrorText() const
{
    return mState->errorText.c_str();
}

const char* DynamicLibrary::getLoaderText() const
{
    return mState->loaderText.c_str();
}

const char* DynamicLibrary::getFileName() const
{
    return mState->fileName.c_str();
}

}  // namespace de::quorvel::nubex
