// The decoding of a dialog picture's text into its bytes.
#include "connector/dialogs/peo/base64_text.h"
#include "connector/dialogs/peo/pad_entry_options.h"
#include "connector/dialogs/peo/zlib_inflate.h"

namespace peo {

bool decodeImageData(const std::string& text, const std::string& decode, std::string* bytes,
                     std::string* errorText)
{
    // Decoding goes into a local string, so the caller's bytes stay untouched when the Base64 text
    // is refused.
    std::string decoded;
    if (!decodeBase64Text(text, &decoded)) {
        *errorText = "Image: Base64 decoder error";
        return false;
    }
    // Every other value of decode counts as plain Base64; it is not checked again here.
    if (decode == "Base64,zlib") {
        if (!inflateZlib(decoded.data(), decoded.size(), bytes)) {
            *errorText = "Image: error while decompressing";
            return false;
        }
        return true;
    }
    // Swapping hands the buffer over without a copy, and whatever bytes held before is released
    // with the local.
    bytes->swap(decoded);
    return true;
}

bool Image::decode(std::string* bytes, std::string* errorText) const
{
    return decodeImageData(data, decodeAttribute, bytes, errorText);
}

}  // namespace peo
