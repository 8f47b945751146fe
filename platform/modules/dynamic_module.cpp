/*
 * Loads shared objects by module name through the dynamic loader and answers questions about the
 * resulting handles. loadModule turns the name into a file name, tries the search folders in order
 * and leaves only a bare name to the loader's own search. A handle holds one loader reference,
 * which freeModule gives back. Failures are written to an optional ModuleError, which success
 * clears; their text comes from dlerror, so stale messages are discarded before the loader call
 * being reported on.
 */
#include "platform/modules/dynamic_module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// Returns false in every case, so a bool function can report and return in one statement.
bool fail(ModuleError* error, unsigned long code, const std::string& text)
{
    if (error != nullptr) {
        error->code = code;
        error->text = text;
    }
    return false;
}

void succeed(ModuleError* error)
{
    if (error != nullptr) {
        error->code = 0;
        error->text.clear();
    }
}

// dlerror hands over its message once and then forgets it, so it is called a single time here. The
// fallback covers failures that leave no message, such as a symbol whose address is null.
std::string loaderText(const char* fallback)
{
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}

// Only s is lowered, so the suffix must be passed in lower case: "Tablet.DLL" matches ".dll".
bool endsWithNoCase(const std::string& s, const char* suffix)
{
    const std::string tail(suffix);
    if (s.size() < tail.size()) {
        return false;
    }
    for (size_t i = 0; i < tail.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) {
            return false;
        }
    }
    return true;
}

// The second test accepts versioned names such as "libz.so.1".
bool isSharedObjectName(const std::string& base)
{
    return endsWithNoCase(base, ".so") || base.find(".so.") != std::string::npos;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string programDirectory()
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return std::string();
    }
    // readlink writes no terminating zero, so the length has to come from n.
    return folderOf(std::string(buffer.data(), static_cast<size_t>(n)));
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

ModuleHandle openFile(const std::string& path, ModuleError* error)
{
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the module's symbols from resolving references in modules loaded later.
    ModuleHandle module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fail(error, kModuleErrorModuleNotFound, loaderText("cannot load module"));
        return nullptr;
    }
    succeed(error);
    return module;
}

}  // namespace

std::string libraryFolder()
{
    // dladdr on a function of this code finds the object that contains it, which may be a library
    // or the program itself.
    Dl_info info;
    // Only an absolute path counts: a relative one would be taken against
    // the current directory.
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] != '/') {
        return std::string();
    }
    return folderOf(info.dli_fname);
}

// The order is the priority: configured folder, program's folder, then this library's folder
// unless it equals the program's. A relative HARVOX_MODULE_DIR is ignored.
std::vector<std::string> moduleSearchFolders()
{
    std::vector<std::string> folders;
    const char* configured = std::getenv("HARVOX_MODULE_DIR");
    if (configured != nullptr && configured[0] == '/') {
        folders.emplace_back(configured);
    }
    const std::string own = programDirectory();
    if (!own.empty()) {
        folders.push_back(own);
    }
    const std::string libraries = libraryFolder();
    if (!libraries.empty() && libraries != own) {
        folders.push_back(libraries);
    }
    return folders;
}

// "plugins/Foo.DLL" becomes "plugins/libFoo.so", while "libz.so.1" stays as it is. The folder part
// is never altered.
std::string moduleFileName(const std::string& moduleName)
{
    const size_t slash = moduleName.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : moduleName.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? moduleName : moduleName.substr(slash + 1);
    if (endsWithNoCase(base, ".dll")) {
        base.resize(base.size() - 4);
    }
    if (!isSharedObjectName(base)) {
        base = "lib" + base + ".so";
    }
    return folder + base;
}

bool isModuleLoaded(const char* fileName)
{
    // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which the dlclose below must
    // drop. The name goes to the loader unconverted, unlike in loadModule.
    void* module = dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) {
        return false;
    }
    dlclose(module);
    return true;
}

ModuleHandle loadModule(const char* moduleName, ModuleError* error)
{
    if (moduleName == nullptr || moduleName[0] == '\0') {
        fail(error, kModuleErrorInvalidParameter, "empty module name");
        return nullptr;
    }
    const std::string file = moduleFileName(moduleName);
    if (file[0] == '/') {
        return openFile(file, error);
    }
    for (const std::string& folder : moduleSearchFolders()) {
        const std::string path = folder + "/" + file;
        if (fileExists(path)) {
            // The first existing file decides: if it fails to load, its error is returned and
            // later folders are not tried.
            return openFile(path, error);
        }
    }
    if (file.find('/') != std::string::npos) {
        // A relative path is only taken below the search folders: handing it
        // to the loader would resolve it against the current directory.
        fail(error, kModuleErrorModuleNotFound, file + ": not found in the module folders");
        return nullptr;
    }
    // Only a name without any slash gets here, so the loader searches its own library paths.
    return openFile(file, error);
}

void* findModuleSymbol(ModuleHandle module, const char* symbolName, ModuleError* error)
{
    if (module == nullptr) {
        fail(error, kModuleErrorInvalidHandle, "no module");
        return nullptr;
    }
    if (symbolName == nullptr) {
        fail(error, kModuleErrorInvalidParameter, "no symbol name");
        return nullptr;
    }
    dlerror();
    void* address = dlsym(module, symbolName);
    // A symbol that exists with a null address is reported as not found too.
    if (address == nullptr) {
        fail(error, kModuleErrorProcNotFound, loaderText("symbol has no address"));
        return nullptr;
    }
    succeed(error);
    return address;
}

bool loadedModulePath(ModuleHandle module, std::string* path, ModuleError* error)
{
    struct link_map* map = nullptr;
    if (module == nullptr || path == nullptr) {
        return fail(error, kModuleErrorInvalidParameter, "no module");
    }
    dlerror();
    // The link map belongs to the loader; its name is copied into path, so the result stays valid
    // after the module is unloaded.
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
        return fail(error, kModuleErrorInvalidHandle, loaderText("no file name"));
    }
    *path = map->l_name;
    succeed(error);
    return true;
}

bool freeModule(ModuleHandle module, ModuleError* error)
{
    if (module == nullptr) {
        return fail(error, kModuleErrorInvalidHandle, "no module");
    }
    dlerror();
    // Drops one reference only; the module stays loaded while others remain.
    if (dlclose(module) != 0) {
        return fail(error, kModuleErrorInvalidHandle, loaderText("cannot unload module"));
    }
    succeed(error);
    return true;
}

}  // namespace platform
