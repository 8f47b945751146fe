/*
 * Decodes by writing the whole text through a decoder stream into the caller's string; close()
 * stays inside the try block so that an error found at the end also becomes false.
 */
#include "connector/dialogs/peo/base64_text.h"

#include "foundation/base/exception.h"
#include "foundation/stream/base64_decode_output_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace peo {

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

}  // namespace peo
