// The configuration module's registry values under HKEY_CLASSES_ROOT
// "QUORVEL", over the registry store.
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

#include <cstring>
#include <string>

#include "platform/text/environment_strings.h"
#include "platform/base/error_numbers.h"
#include "platform/registry/registry_narrow.h"

namespace {

constexpr uint32_t kValueSize = 4096;
const char kKey[] = "QUORVEL";

}  // namespace

extern "C" int InitReg(void)
{
    return 0;
}

// The caller's buffer is written only by the final copy, so each path that returns null leaves it
// untouched.
extern "C" char* GetRegistryKey(const char* name, char* buffer, int size)
{
    // Holds a result that the caller's buffer cannot take; such a result lasts until a later call
    // uses this buffer again.
    static char shared[kValueSize];
    HxRegKey key = nullptr;
    // Opens the key for reading only, so a lookup never creates it; SetRegistryKey does that.
    long error = hx_reg_open_key(hx_reg_root(HX_REG_CLASSES_ROOT), kKey, HX_REG_ACCESS_READ, &key);
    if (error != HX_ERROR_SUCCESS) {
        lprintf3("KVConfig.GetRegistryKey(%s): cannot find registry entry, rc = %d\n", name, static_cast<int>(error));
        return nullptr;
    }
    char value[kValueSize];
    uint32_t type = 0;
    uint32_t length = sizeof value;
    error = hx_reg_query_value_narrow(key, name, &type, value, &length);
    // Closed before the result is checked, so the returns below have no key left to release.
    hx_reg_close_key(key);
    if (error != HX_ERROR_SUCCESS || (type != HX_REG_SZ && type != HX_REG_EXPAND_SZ)) {
        // An rc of 0 here means that the value was read but is not of a string type.
        lprintf3("KVConfig.GetRegistryKey(%s): cannot read registry entry, rc = %d\n", name, static_cast<int>(error));
        return nullptr;
    }
    // Stored data may lack a terminator, so the length reported by the query bounds the scan.
    std::string text(value, strnlen(value, length));
    if (type == HX_REG_EXPAND_SZ) {
        char expanded[kValueSize];
        const uint32_t needed = hx_expand_environment_strings(text.c_str(), expanded, sizeof expanded);
        // A failed or oversized expansion gives null without a log message.
        if (needed == 0 || needed > sizeof expanded)
            return nullptr;
        text = expanded;
    }
    // The strict comparison leaves room for the terminator: a size of 8 takes at most 7
    // characters. Callers must use the returned pointer, since a longer text does not reach their
    // buffer.
    char* target = buffer != nullptr && size > 0 && text.size() < static_cast<size_t>(size) ? buffer : shared;
    std::memcpy(target, text.c_str(), text.size() + 1);
    return target;
}

extern "C" int SetRegistryKey(const char* name, const char* value)
{
    HxRegKey key = nullptr;
    long error = hx_reg_create_key(hx_reg_root(HX_REG_CLASSES_ROOT), kKey, HX_REG_ACCESS_ALL, &key, nullptr);
    if (error != HX_ERROR_SUCCESS) {
        lprintf3("KVConfig.SetRegistryKey(%s): cannot create registry entry, rc = %d\n", name,
                 static_cast<int>(error));
        return -1;
    }
    // A null value is stored as an empty string.
    const char* text = value != nullptr ? value : "";
    error = hx_reg_set_value_narrow(key, name, HX_REG_SZ, text, static_cast<uint32_t>(std::strlen(text)));
    hx_reg_close_key(key);
    if (error != HX_ERROR_SUCCESS) {
        lprintf3("KVConfig.GetRegistryKey(%s): cannot set registry entry, rc = %d\n", name, static_cast<int>(error));
        return -1;
    }
    return 1;
}
