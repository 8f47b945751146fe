/*
 * Converts string values between the store's two-byte units and UTF-8 on top of the plain query
 * and set calls. Reading fetches the stored bytes into a local buffer, converts them, and only
 * then applies the caller's size rules, because the converted length differs from the stored one.
 */
#include "platform/registry/registry_narrow.h"

#include <cstring>
#include <string>

#include "platform/base/error_numbers.h"
#include "platform/registry/registry_text.h"

namespace {

constexpr uint32_t kFirstReadSize = 1024;

bool isStringType(uint32_t type)
{
    return type == HX_REG_SZ || type == HX_REG_EXPAND_SZ;
}

}  // namespace

extern "C" long hx_reg_query_value_narrow(HxRegKey key, const char* name, uint32_t* type, void* data, uint32_t* size)
{
    // One read answers most values; a longer one is read again in full.
    uint32_t storedType = 0;
    std::string stored(kFirstReadSize, '\0');
    uint32_t storedSize = kFirstReadSize;
    long result = hx_reg_query_value(key, name, &storedType, &stored[0], &storedSize);
    if (result == HX_ERROR_MORE_DATA) {
        // The failed read has put the full length into storedSize.
        stored.resize(storedSize);
        result = hx_reg_query_value(key, name, &storedType, &stored[0], &storedSize);
    }
    if (result != HX_ERROR_SUCCESS)
        return result;
    stored.resize(storedSize);
    if (type != nullptr)
        *type = storedType;
    std::string text;
    if (isStringType(storedType)) {
        // Drops an odd last byte, as text comes in units of two: 7 bytes become 6, and 4 if those
        // end in a zero unit.
        stored.resize(storedSize & ~1u);
        if (stored.size() >= 2 && stored[stored.size() - 1] == '\0' && stored[stored.size() - 2] == '\0')
            stored.resize(stored.size() - 2);  // the terminating unit
        if (!harvox::platform::decodeRegistryString(stored.data(), stored.size(), &text))
            return HX_ERROR_REGISTRY_CORRUPT;
        // Added whether or not the stored string had a terminator, so the caller's text always
        // ends in a zero byte that needed counts.
        text.push_back('\0');
    } else {
        text.swap(stored);
    }
    const uint32_t needed = static_cast<uint32_t>(text.size());
    // Without a size only the type can be asked for.
    if (size == nullptr)
        return data == nullptr ? HX_ERROR_SUCCESS : HX_ERROR_INVALID_PARAMETER;
    if (data == nullptr) {
        *size = needed;
        return HX_ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return HX_ERROR_MORE_DATA;
    }
    std::memcpy(data, text.data(), needed);
    *size = needed;
    return HX_ERROR_SUCCESS;
}

extern "C" long hx_reg_set_value_narrow(HxRegKey key, const char* name, uint32_t type, const void* data, uint32_t size)
{
    if (!isStringType(type))
        return hx_reg_set_value(key, name, type, data, size);
    if (data == nullptr && size > 0)
        return HX_ERROR_INVALID_PARAMETER;
    std::string text(static_cast<const char*>(data), size);
    // Removes one terminator, so "abc" with size 3 or 4 stores the same text.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    std::string bytes;
    if (!harvox::platform::encodeRegistryString(text, &bytes))
        return HX_ERROR_INVALID_PARAMETER;
    return hx_reg_set_value(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}
