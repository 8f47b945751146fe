#pragma once
// A shared library loaded at run time by file name, whose exported functions
// are looked up by name. Failures are reported by return values and an error
// text, never by exceptions; the library is unloaded with its holder.
#include <memory>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class DynamicLibrary : private NonCopyable {
public:
    DynamicLibrary();
    ~DynamicLibrary();

    // Loads the module (names as for platform/modules/dynamic_module.h). False with
    // "already loaded" while this holder keeps a module, else with
    // "LoadLibrary failed, error %ld" or "GetModuleFileName failed, error %ld".
    bool load(const char* fileName);

    // The address of an exported function, or null with "not loaded" or
    // "GetProcAddress failed, error %ld".
    void* getSymbol(const char* exportedName);

    // The error text of the last operation; empty after success. Valid until
    // the next operation.
    const char* getErrorText() const;

    // The system loader's own explanation of the last failure, for logs.
    const char* getLoaderText() const;

    // The full file name of the loaded module; empty when none is loaded.
    const char* getFileName() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace de::quorvel::nubex
