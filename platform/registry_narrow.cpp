/*
 * Lets callers read and write registry strings as narrow text while the store holds them as
 * UTF-16LE. Values of other types pass straight through; strings go through decodeRegistryString
 * when read and encodeRegistryString when set. The sizes a caller sees for a string therefore
 * count narrow bytes, not stored ones.
 */
#include "platform/registry_narrow.h"

#include <cstring>
#include <string>

#include "platform/error_numbers.h"
#include "platform/registry_text.h"

namespace {

bool isStringType(uint32_t type)
{
    return type == HX_REG_SZ || type == HX_REG_EXPAND_SZ;
}

}  // namespace

extern "C" long hx_reg_query_value_narrow(HxRegKey key, const char* name, uint32_t* type, void* data, uint32_t* size)
{
    uint32_t storedType = 0;
    uint32_t storedSize = 0;
    // Asks for type and size only, since the type decides whether the data need decoding.
    long result = hx_reg_query_value(key, name, &storedType, nullptr, &storedSize);
    if (result != HX_ERROR_SUCCESS)
        return result;
    if (type != nullptr)
        *type = storedType;
    if (!isStringType(storedType))
        return hx_reg_query_value(key, name, nullptr, data, size);
    std::string units(storedSize, '\0');
    result = hx_reg_query_value(key, name, nullptr, storedSize > 0 ? &units[0] : nullptr, &storedSize);
    if (result != HX_ERROR_SUCCESS)
        return result;
    // An odd last byte cannot be part of a UTF-16 unit and is cut: 7 bytes become 6.
    units.resize(storedSize & ~1u);
    if (units.size() >= 2 && units[units.size() - 1] == '\0' && units[units.size() - 2] == '\0')
        units.resize(units.size() - 2);  // the terminating unit
    std::string text;
    if (!harvox::platform::decodeRegistryString(units.data(), units.size(), &text))
        return HX_ERROR_REGISTRY_CORRUPT;
    // Counts the terminating null: "abc" needs 4.
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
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
    std::memcpy(data, text.c_str(), needed);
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
    // The encoder adds its own terminator, so "abc" is stored alike whether the caller's size is 3
    // or 4.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    std::string bytes;
    if (!harvox::platform::encodeRegistryString(text, &bytes))
        return HX_ERROR_INVALID_PARAMETER;
    return hx_reg_set_value(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}
