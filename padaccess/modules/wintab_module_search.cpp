/*
 * Finds and loads a driver module by trying several places in a fixed order.
 * commonFilesModuleFolders() gets folder values through ReadRegistryKeyString() and turns each one
 * into a path prefix; LoadWintabModule() puts the module name behind each prefix and falls back to
 * the bare name. Nothing is cached, so each load reads the registry again. A folder that cannot be
 * read or holds no loadable module is logged and passed over, and does not end the search.
 */
#include "padaccess/modules/wintab_module_search.h"

#include <strings.h>

#include <vector>

#include "platform/modules/dynamic_module.h"
#include "platform/text/environment_strings.h"
#include "platform/registry/registry_text.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

const char kReadName[] = "WintabInterface::ReadRegistryKeyString";
const char kLoadName[] = "WintabInterface::LoadWintabModule";
const size_t kWorkBuffer = 4096;

}  // namespace

// *out is assigned only on success; each failure path leaves the caller's text as it was.
bool ReadRegistryKeyString(HxRegKey root, const char* rootName, const char* path, const char* valueName,
                           size_t size, std::string* out)
{
    HxRegKey key = nullptr;
    long rc = hx_reg_open_key(root, path, HX_REG_ACCESS_READ, &key);
    if (rc != 0) {
        lprintf3("PadUtils.%s(%s\\%s): cannot find registry entry, rc = %d\n", kReadName, rootName, path,
                 static_cast<int>(rc));
        return false;
    }
    std::vector<char> data(kWorkBuffer);
    uint32_t type = 0;
    // Goes in as the room in data; after the query it is the byte count that the trimming and
    // decoding below work on.
    uint32_t length = kWorkBuffer;
    rc = hx_reg_query_value(key, valueName, &type, data.data(), &length);
    // Closed before rc is examined, so the key is released on the failure path too.
    hx_reg_close_key(key);
    if (rc != 0) {
        lprintf3("PadUtils.%s(%s\\%s): cannot read registry entry, rc = %d\n", kReadName, rootName, path,
                 static_cast<int>(rc));
        return false;
    }
    // Zeros are dropped in pairs to keep two-byte units whole: the bytes 41 00 00 00 shrink from
    // length 4 to 2, and the 00 that belongs to 41 stays.
    while (length >= 2 && data[length - 1] == 0 && data[length - 2] == 0) {
        length -= 2;  // the NUL unit(s) at the end
    }
    std::string text;
    if ((type != HX_REG_SZ && type != HX_REG_EXPAND_SZ) ||
        !harvox::platform::decodeRegistryString(data.data(), length, &text)) {
        lprintf3("PadUtils.%s(%s\\%s): not a string value (%d)\n", kReadName, rootName, path, static_cast<int>(type));
        return false;
    }
    if (type == HX_REG_EXPAND_SZ) {
        std::vector<char> expanded(kWorkBuffer);
        const uint32_t needed = hx_expand_environment_strings(text.c_str(), expanded.data(), kWorkBuffer);
        // When the expansion fails or needs more than 4096, the text stays as stored, with its
        // variables unexpanded.
        if (needed > 0 && needed <= kWorkBuffer) {
            text = expanded.data();
        }
    }
    // An equal size is refused as well, which leaves room for a terminator: with size 260, 259
    // characters pass and 260 do not.
    if (text.size() >= size) {
        lprintf3("PadUtils.%s(%s\\%s): Buffer too small, got %d bytes, need %d bytes\n", kReadName, rootName, path,
                 static_cast<int>(size), static_cast<int>(text.size()));
        return false;
    }
    *out = text;
    return true;
}

std::vector<std::string> commonFilesModuleFolders()
{
    static const char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    std::vector<std::string> folders;
    for (const char* value : {"CommonFilesDir", "CommonFilesDir (x86)"}) {
        std::string folder;
        if (!ReadRegistryKeyString(hx_reg_root(HX_REG_LOCAL_MACHINE), "HKEY_LOCAL_MACHINE", kVersionKey, value, 260,
                                   &folder)) {
            continue;
        }
        // The module path is built by plain appending, so the separator has to be there first.
        if (folder.empty() || folder.back() != '/') {
            folder += '/';
        }
        folders.push_back(folder + "QUORVEL/Shared/");
    }
    return folders;
}

// A load from one of the folders returns without touching *error, so read it only after a null
// result. Each attempt shares one failure record.
void* LoadWintabModule(const std::string& name, unsigned long* error)
{
    ::platform::ModuleError failure;
    for (const std::string& folder : commonFilesModuleFolders()) {
        const std::string path = folder + name;
        void* module = ::platform::loadModule(path.c_str(), &failure);
        if (module != nullptr) {
            lprintf4("%s(): loaded driver %s\n", kLoadName, path.c_str());
            return module;
        }
        lprintf4("%s(): cannot find driver %s in path %s\n", kLoadName, name.c_str(), path.c_str());
    }
    void* module = ::platform::loadModule(name.c_str(), &failure);
    if (module != nullptr) {
        lprintf4("%s(): loaded driver %s\n", kLoadName, name.c_str());
    }
    *error = failure.code;
    return module;
}

bool isModuleNamed(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* candidate : names) {
        // The whole name is compared, so a name with a folder in front does not match. The
        // candidate "wintab32" accepts "WINTAB32" and "Wintab32.DLL".
        if (strcasecmp(name.c_str(), candidate) == 0 ||
            strcasecmp(name.c_str(), (std::string(candidate) + ".dll").c_str()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace harvox::padaccess
