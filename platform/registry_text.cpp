/*
 * Converts registry strings between narrow text and the stored UTF-16LE bytes. The encoder adds a
 * terminating zero unit, but the decoder does not remove one, so its caller strips it first.
 */
#include "platform/registry_text.h"

#include <iconv.h>

#include "platform/ansi_codepage.h"

namespace harvox::platform {

bool encodeRegistryString(const std::string& text, std::string* bytes)
{
    std::u16string wide;
    if (!::platform::ansiToUtf16(text.data(), text.size(), &wide)) {
        return false;
    }
    bytes->clear();
    for (const char16_t unit : wide) {
        // Low byte first, whatever the host's byte order: 0x20AC is stored as AC 20.
        bytes->push_back(static_cast<char>(unit & 0xFF));
        bytes->push_back(static_cast<char>(unit >> 8));
    }
    bytes->append(2, '\0');
    return true;
}

bool decodeRegistryString(const void* units, size_t size, std::string* text)
{
    text->clear();
    if (size == 0) {
        return true;
    }
    const iconv_t converter = iconv_open("UTF-8", "UTF-16LE");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string out(size * 2, '\0');  // one UTF-16 unit never needs more than 3 bytes
    char* in = static_cast<char*>(const_cast<void*>(units));
    size_t inLeft = size;
    char* target = &out[0];
    size_t targetLeft = out.size();
    // A lone surrogate or half a unit at the end makes iconv fail, and the text then stays empty.
    const bool ok = iconv(converter, &in, &inLeft, &target, &targetLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(converter);
    if (ok) {
        out.resize(out.size() - targetLeft);
        text->swap(out);
    }
    return ok;
}

}  // namespace harvox::platform
