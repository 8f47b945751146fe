#pragma once
// Loading shared libraries by module name, finding their entry points and
// unloading them (dlopen, dlsym, dlclose).
//
// A module name as the code above uses it ("KVFreeImage_1.dll",
// "KVFreeImage_1") maps to a Linux file name ("libKVFreeImage_1.so"); a bare
// name is looked for in the folder named by HARVOX_MODULE_DIR, then in the
// program's own folder, then in the folder of this library (where an
// installed tree keeps the modules), then by the loader's normal search;
// the current directory is never searched. See platform/README.md.
//
// Failures carry the error numbers callers report: 126 for a module that
// cannot be loaded, 127 for a missing entry point, 87 for a bad argument, 6
// for a missing module handle; the loader's own text is kept beside the
// number for the log.
#include <string>
#include <vector>

namespace platform {

using ModuleHandle = void*;

struct ModuleError {
    unsigned long code = 0;  // 0 after success
    std::string text;        // the loader's explanation, empty after success
};

enum : unsigned long {
    kModuleErrorInvalidHandle = 6,
    kModuleErrorInvalidParameter = 87,
    kModuleErrorModuleNotFound = 126,
    kModuleErrorProcNotFound = 127,
};

// The file name a module name maps to: a trailing ".dll" (any case) is
// dropped, and a name that is not already a shared-object file name
// ("x.so", "x.so.3") becomes "lib<name>.so". A folder part is kept.
std::string moduleFileName(const std::string& moduleName);

// The folder of this library, libplatform_modules.so (in a build tree the
// programs' folder, in an installed tree <prefix>/lib/harvox3); empty when
// the loader cannot tell it as an absolute path.
std::string libraryFolder();

// The folders that loadModule looks for a module name without an absolute
// path in, in order, before the loader's own search: HARVOX_MODULE_DIR
// (when an absolute path), the program's folder and this library's folder
// (where it is another). The current directory is deliberately not one of
// them.
std::vector<std::string> moduleSearchFolders();

// Loads the module; null on failure, with *error (when given) filled in.
ModuleHandle loadModule(const char* moduleName, ModuleError* error = nullptr);

// The address of the exported name, or null with *error filled in.
void* findModuleSymbol(ModuleHandle module, const char* symbolName, ModuleError* error = nullptr);

// The full path of a loaded module; false with *error filled in.
bool loadedModulePath(ModuleHandle module, std::string* path, ModuleError* error = nullptr);

// True when a file of that name (as moduleFileName gives it) is loaded in
// the process already; nothing is loaded.
bool isModuleLoaded(const char* fileName);

// Drops one reference to the module; false with *error filled in.
bool freeModule(ModuleHandle module, ModuleError* error = nullptr);

}  // namespace platform
