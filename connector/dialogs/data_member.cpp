/*
 * Turns a request's "data" text into bytes by running the "decode" filters over one buffer, each
 * taking what the one before left there. decodeDataMember checks the two members and walks the
 * filter list, while applyFilter does a single step and returns null to go on. The first error
 * ends the run.
 */
#include "connector/dialogs/data_member.h"

#include "connector/common/api_error.h"
#include "connector/dialogs/peo/zlib_inflate.h"
#include "connector/session/session_codecs.h"

namespace {

// Applies one filter to the bytes in place; null, or the error answer.
JsonValue* applyFilter(const JsonValue& filter, std::string* bytes)
{
    if (filter.getType() != kJsonString)
        return makeError(api_error::kBadRequest, "invalid \"decode\" filter");
    const std::string& name = filter.getString();
    if (name == "Base16")
        return decodeBase16(*bytes) ? nullptr : makeError(api_error::kBadRequest, "invalid Base16-encoded data");
    if (name == "Base64" || name == "Base64url")
        return decodeBase64(*bytes, name == "Base64url") ? nullptr : makeError(api_error::kBadRequest, "invalid Base64-encoded data");
    if (name == "zlib") {
        // The input must stay intact while it is being inflated, so the output goes to a second
        // string that is swapped in after success.
        std::string inflated;
        if (!peo::inflateZlib(bytes->data(), bytes->size(), &inflated))
            return makeError(api_error::kBadRequest, "invalid zlib-encoded data");
        bytes->swap(inflated);
        return nullptr;
    }
    return makeError(api_error::kBadRequest, "invalid \"decode\" filter");
}

}  // namespace

JsonValue* decodeDataMember(const JsonValue& request, std::string* bytes)
{
    const JsonValue* data = jsonFindMember(&request, "data");
    if (data == nullptr || data->getType() != kJsonString)
        return makeError(api_error::kBadRequest, "missing or invalid \"data\"");
    *bytes = data->getString();
    // Checked on the text as sent, before a filter can produce bytes of 0x80 and above.
    for (unsigned char c : *bytes) {
        if (c >= 0x80)
            return makeError(api_error::kBadRequest, "non-ASCII \"data\"");
    }
    const JsonValue* decode = jsonFindMember(&request, "decode");
    if (decode == nullptr)
        return nullptr;
    if (decode->getType() != kJsonArray)
        return applyFilter(*decode, bytes);
    // With ["Base64", "zlib"] the first pass leaves compressed bytes and the second inflates them.
    // An empty array changes nothing, like a missing "decode".
    for (uint32_t i = 0; i < decode->getSize(); ++i) {
        if (JsonValue* error = applyFilter(*decode->getValueAt(i), bytes))
            return error;
    }
    return nullptr;
}
