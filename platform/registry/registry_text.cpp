/*
 * Converts registry strings between UTF-8 text and UTF-16LE bytes through the ANSI code page
 * functions, adding the NUL unit only when encoding.
 */
#include "platform/registry/registry_text.h"

#include "platform/text/ansi_codepage.h"

namespace harvox::platform {

bool encodeRegistryString(const std::string& text, std::string* bytes)
{
    std::u16string wide;
    if (!::platform::ansiToUtf16(text.data(), text.size(), &wide)) {
        return false;
    }
    bytes->clear();
    for (const char16_t unit : wide) {
        // Low byte first on any host: U+20AC becomes AC 20.
        bytes->push_back(static_cast<char>(unit & 0xFF));
        bytes->push_back(static_cast<char>(unit >> 8));
    }
    bytes->append(2, '\0');
    return true;
}

bool decodeRegistryString(const void* units, size_t size, std::string* text)
{
    text->clear();
    return ::platform::utf16LeToAnsi(units, size, text);
}

}  // namespace harvox::platform
