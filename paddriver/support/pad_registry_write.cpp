// The registry writers and deleters of the pad utilities.
#include "paddriver/support/pad_registry.h"

#include <cstring>
#include <string>

#include "paddriver/support/pad_text.h"
#include "platform/base/error_numbers.h"
#include "platform/registry/registry_narrow.h"
#include "utility/lprintf.h"

namespace {

// Room for one enumerated name. DeleteRegistryKey holds such a buffer at each level of its
// recursion, so the size also counts against the stack.
constexpr uint32_t kNameBufferSize = 4096;

// Opens the key for writing, creating it when it is missing; null after the
// log line when it cannot be created (an open failure of another kind is
// logged and left to the write, which then fails).
bool openForWriting(const char* function, HxRegKey root, const char* path, HxRegKey* key)
{
    *key = nullptr;
    // An existing key is only opened. Creation is tried for "not found" alone, so another failure,
    // such as a refused access, does not lead to a create.
    long error = hx_reg_open_key(root, path, HX_REG_ACCESS_ALL, key);
    if (error == HX_ERROR_FILE_NOT_FOUND) {
        error = hx_reg_create_key(root, path, HX_REG_ACCESS_ALL, key, nullptr);
        if (error != HX_ERROR_SUCCESS) {
            lprintf3("PadUtils.%s(%s): cannot create registry entry, rc = %d\n", function, path,
                     static_cast<int>(error));
            return false;
        }
    } else if (error != HX_ERROR_SUCCESS) {
        lprintf3("PadUtils.%s(%s): cannot access registry entry, rc = %d\n", function, path, static_cast<int>(error));
    }
    return true;
}

int writeValue(const char* function, HxRegKey root, const char* path, const char* name, uint32_t type,
               const void* data, uint32_t size, bool narrow)
{
    HxRegKey key = nullptr;
    if (!openForWriting(function, root, path, &key))
        return -1;
    // A key that is still null gives an error of its own instead of a call, so both cases end in
    // the same log line below. The narrow form is for texts that the store has to convert; the
    // other one stores the bytes as they are.
    const long error = key == nullptr ? static_cast<long>(HX_ERROR_INVALID_HANDLE)
                       : narrow       ? hx_reg_set_value_narrow(key, name, type, data, size)
                                      : hx_reg_set_value(key, name, type, data, size);
    // Closed before the result is looked at, so that success and failure both release it.
    if (key != nullptr)
        hx_reg_close_key(key);
    if (error != HX_ERROR_SUCCESS) {
        lprintf3("PadUtils.%s(%s): cannot set registry entry, rc = %d\n", function, name, static_cast<int>(error));
        return -1;
    }
    return 1;
}

// The number of sub-keys or values (enumerated until "no more items").
uint32_t countItems(HxRegKey key, bool values)
{
    uint32_t count = 0;
    // The count is also the index of the next item to ask for, so it equals the number of items
    // found when the enumeration ends.
    for (;; ++count) {
        char name[kNameBufferSize];
        uint32_t size = sizeof name;
        const long error = values ? hx_reg_enum_value(key, count, name, &size, nullptr, nullptr, nullptr)
                                  : hx_reg_enum_key(key, count, name, &size);
        // A name too long for the buffer is still an item and is counted; any other error ends the
        // count, not only "no more items".
        if (error != HX_ERROR_SUCCESS && error != HX_ERROR_MORE_DATA)
            return count;
    }
}

}  // namespace

const char* rootKeyName(HxRegKey root)
{
    static const struct {
        int root;
        const char* name;
    } kRoots[] = {{HX_REG_CLASSES_ROOT, "HKCR"},
                  {HX_REG_CURRENT_USER, "HKCU"},
                  {HX_REG_LOCAL_MACHINE, "HKLM"},
                  {HX_REG_USERS, "HKU"},
                  {HX_REG_CURRENT_CONFIG, "HKCC"}};
    for (const auto& known : kRoots) {
        if (root != nullptr && root == hx_reg_root(known.root))
            return known.name;
    }
    return "??";
}

int WriteRegistryKeyInt(HxRegKey root, const char* path, const char* name, int value)
{
    // Unsigned, so that the shifts are well defined for negative numbers. The lowest byte goes
    // first, as readInteger expects for this type: -2 becomes FE FF FF FF on any host.
    const uint32_t bits = static_cast<uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    return writeValue("WriteRegistryKeyInt", root, path, name, HX_REG_DWORD, bytes, sizeof bytes, false);
}

int WriteRegistryKeyString(HxRegKey root, const char* path, const char* name, const char* text)
{
    // A null text is written as an empty one; the value is not deleted.
    const char* value = text != nullptr ? text : "";
    // The terminator is stored with the text, so "x" takes two bytes.
    return writeValue("WriteRegistryKeyString", root, path, name, HX_REG_SZ, value,
                      static_cast<uint32_t>(std::strlen(value) + 1), true);
}

int WriteRegistryKeyString(HxRegKey root, const char16_t* path, const char16_t* name, const char16_t* text)
{
    // Null counts as empty here too, and the copy ends at the first zero unit.
    const std::u16string value = text != nullptr ? text : u"";
    std::string bytes;
    for (const char16_t unit : value) {
        // Low byte first whatever the byte order of the host: 0x00E9 becomes E9 00. Surrogate
        // pairs pass through unit by unit.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    // The terminator is one whole unit, two zero bytes.
    bytes.append(2, '\0');
    // The bytes already have their stored form, so the narrow conversion is off. The converted
    // path and name are temporaries that live until the call returns.
    return writeValue("WriteRegistryKeyString", root, utf8Of(path).c_str(), utf8Of(name).c_str(), HX_REG_SZ,
                      bytes.data(), static_cast<uint32_t>(bytes.size()), false);
}

int DeleteRegistryValue(HxRegKey root, const char* path, const char* name)
{
    HxRegKey key = nullptr;
    long error = hx_reg_open_key(root, path, HX_REG_ACCESS_ALL, &key);
    if (error != HX_ERROR_SUCCESS) {
        lprintf3("PadUtils.%s(%s): cannot find registry entry, rc = %d\n", "DeleteRegistryValue", path,
                 static_cast<int>(error));
        return -1;
    }
    error = hx_reg_delete_value(key, name);
    // Closed before the check, so neither return leaves the key open.
    hx_reg_close_key(key);
    if (error != HX_ERROR_SUCCESS) {
        lprintf3("PadUtils.%s(%s): cannot delete registry value, rc = %d\n", "DeleteRegistryValue", name,
                 static_cast<int>(error));
        return -1;
    }
    return 0;
}

int DeleteRegistryKey(HxRegKey root, const char* path)
{
    const char* function = "DeleteRegistryKey";
    HxRegKey key = nullptr;
    // Works from the bottom up: first the sub-keys by recursion, then the values, and last the key
    // itself through its parent.
    long error = hx_reg_open_key(root, path, HX_REG_ACCESS_ALL, &key);
    if (error != HX_ERROR_SUCCESS) {
        lprintf3("%s(%s\\%s): RegOpenKey(%s) returns %d (0x%x)\n", function, rootKeyName(root), path, path,
                 static_cast<int>(error), static_cast<unsigned>(error));
        return -1;
    }
    bool failed = false;
    // Counts down because a deleted item moves the ones behind it: with three items the indexes
    // are 2, 1, 0, and those still to come stay valid. With none the loop does not run.
    for (uint32_t index = countItems(key, false); index-- > 0;) {
        char name[kNameBufferSize];
        uint32_t size = sizeof name;
        error = hx_reg_enum_key(key, index, name, &size);
        if (error != HX_ERROR_SUCCESS) {
            lprintf3("%s(%s\\%s): RegEnumKeyEx(%d) returns %d (0x%x)\n", function, rootKeyName(root), path,
                     static_cast<int>(index), static_cast<int>(error), static_cast<unsigned>(error));
            failed = true;
            // The key that could not be named stays, and the others are still tried.
            continue;
        }
        failed = DeleteRegistryKey(key, name) != 0 || failed;
    }
    // Downwards for the same reason as with the sub-keys.
    for (uint32_t index = countItems(key, true); index-- > 0;) {
        char name[kNameBufferSize];
        uint32_t size = sizeof name;
        error = hx_reg_enum_value(key, index, name, &size, nullptr, nullptr, nullptr);
        if (error != HX_ERROR_SUCCESS) {
            lprintf3("%s(%s\\%s): RegEnumValue(%d) returns %d (0x%x)\n", function, rootKeyName(root), path,
                     static_cast<int>(index), static_cast<int>(error), static_cast<unsigned>(error));
            failed = true;
            continue;
        }
        error = hx_reg_delete_value(key, name);
        if (error != HX_ERROR_SUCCESS) {
            lprintf3("%s(%s\\%s): RegDeleteValue(%s) returns %d (0x%x)\n", function, rootKeyName(root), path, name,
                     static_cast<int>(error), static_cast<unsigned>(error));
            failed = true;
        }
    }
    // Our own handle goes before the key is deleted through its parent.
    hx_reg_close_key(key);

    // The key itself, from its parent.
    const char* slash = std::strrchr(path, '\\');
    // Without a backslash in the path, as in the recursive calls, the root passed in is the
    // parent.
    HxRegKey parent = root;
    std::string leaf = path;
    if (slash != nullptr) {
        // "Software\\Tree\\A" splits into the parent "Software\\Tree" and the leaf "A".
        const std::string parentPath(path, static_cast<size_t>(slash - path));
        leaf = slash + 1;
        error = hx_reg_open_key(root, parentPath.c_str(), HX_REG_ACCESS_ALL, &parent);
        if (error != HX_ERROR_SUCCESS) {
            lprintf3("%s(%s\\%s): RegOpenKey(%s) returns %d (0x%x)\n", function, rootKeyName(root), path,
                     parentPath.c_str(), static_cast<int>(error), static_cast<unsigned>(error));
            return -1;
        }
    }
    error = hx_reg_delete_key(parent, leaf.c_str());
    // Only a parent opened here is closed; otherwise it is the caller's key.
    if (slash != nullptr)
        hx_reg_close_key(parent);
    if (error != HX_ERROR_SUCCESS) {
        lprintf3("%s(%s\\%s): RegDeleteKey(%s) returns %d (0x%x)\n", function, rootKeyName(root), path, leaf.c_str(),
                 static_cast<int>(error), static_cast<unsigned>(error));
        return -1;
    }
    // Even when the key itself could be deleted, an earlier failure below it is still reported.
    return failed ? -1 : 0;
}
