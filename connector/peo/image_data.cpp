// The decoding of a dialog picture's text into its bytes.
#include "connector/peo/pad_entry_options.h"
#include "connector/peo/zlib_inflate.h"
#include "foundation/base/exception.h"
#include "foundation/stream/base64_decode_output_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace peo {

namespace {

// Base64 with blanks skipped; false on any other character outside the
// alphabet or a text that does not end properly.
bool decodeBase64Text(const std::string& text, std::string* bytes)
{
    using namespace de::quorvel::nubex;
    bytes->clear();
    try {
        StringOutputStream sink(*bytes);
        Base64DecodeOutputStream decoder(&sink, 0);
        decoder.write(text.data(), static_cast<int>(text.size()));
        decoder.close();
        return true;
    } catch (const Base64DecoderError&) {
        return false;
    }
}

}  // namespace

bool decodeImageData(const std::string& text, const std::string& decode, std::string* bytes,
                     std::string* errorText)
{
    std::string decoded;
    if (!decodeBase64Text(text, &decoded)) {
        *errorText = "Image: Base64 decoder error";
        return false;
    }
    if (decode == "Base64,zlib") {
        if (!inflateZlib(decoded.data(), decoded.size(), bytes)) {
            *errorText = "Image: error while decompressing";
            return false;
        }
        return true;
    }
    bytes->swap(decoded);
    return true;
}

bool Image::decode(std::string* bytes, std::string* errorText) const
{
    return decodeImageData(data, decodeAttribute, bytes, errorText);
}

}  // namespace peo
