/*
 * Converts text between UTF-16 and UTF-8, into a string or into a caller's buffer of fixed size.
 * The public functions deal with null and empty text first, so the two helpers see at least one
 * character; the helpers convert, log a failure and return the length without terminator, or -1.
 * The buffer forms convert into a local string first, so a text that fails or does not fit leaves
 * the buffer as it was.
 */
#include "paddriver/support/pad_text.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/ansi_codepage.h"
#include "utility/lprintf.h"
#include "utility/utf_text.h"

namespace {

// The UTF-8 text, or -1 after the log line.
int toUtf8(const char16_t* text, std::string& utf8)
{
    // The length -1 stands for a terminated text. The result is a block owned here, freed once it
    // is copied.
    char* converted = utf16ToUtf8(text, -1);
    if (converted == nullptr) {
        lprintf2("%s() - cannot convert String (%S), rc 0x%x\n", "UnicodeToUtf8", text, 87);
        return -1;
    }
    utf8 = converted;
    std::free(converted);
    return static_cast<int>(utf8.size());
}

int toUnicode(const char* text, std::u16string& unicode)
{
    if (!platform::ansiToUtf16(text, std::strlen(text), &unicode)) {
        lprintf2("%s() - cannot convert String (%s), rc %d (0x%x)\n", "Utf8ToUnicode", text, 1113, 1113);
        return -1;
    }
    return static_cast<int>(unicode.size());
}

}  // namespace

int UnicodeToUtf8(const char16_t* text, std::string& utf8)
{
    utf8.clear();
    if (text == nullptr || text[0] == 0) {
        lprintf4("%s() - empty string passed\n", "UnicodeToUtf8");
        return 0;
    }
    const int count = toUtf8(text, utf8);
    if (count < 0)
        utf8.clear();
    return count;
}

int UnicodeToUtf8(const char16_t* text, char* buffer, int size)
{
    if (buffer == nullptr || size < 0) {
        lprintf2("%s() - illegal parameter pszUtf8\n", "UnicodeToUtf8");
        return -1;
    }
    if (text == nullptr || text[0] == 0) {
        lprintf4("%s() - empty string passed\n", "UnicodeToUtf8");
        return 0;
    }
    std::string utf8;
    const int count = toUtf8(text, utf8);
    // The terminator needs room too: 4 bytes of text fit a size of 5, while a count of 4 with size
    // 4 is refused.
    if (count < 0 || count >= size)
        return -1;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return count;
}

int Utf8ToUnicode(const char* text, std::u16string& unicode)
{
    unicode.clear();
    if (text == nullptr || text[0] == '\0') {
        lprintf4("%s() - empty string pszUtf8\n", "Utf8ToUnicode");
        return 0;
    }
    const int count = toUnicode(text, unicode);
    if (count < 0)
        unicode.clear();
    return count;
}

int Utf8ToUnicode(const char* text, char16_t* buffer, int size)
{
    if (buffer == nullptr) {
        lprintf2("%s() - illegal parameter ppUnicode\n", "Utf8ToUnicode");
        return -1;
    }
    if (text == nullptr || text[0] == '\0') {
        lprintf4("%s() - empty string pszUtf8\n", "Utf8ToUnicode");
        return 0;
    }
    std::u16string unicode;
    const int count = toUnicode(text, unicode);
    // A negative size ends here as well, since no count is below it.
    if (count < 0 || count >= size)
        return -1;
    // memcpy counts bytes: 3 units and the terminator make 8.
    std::memcpy(buffer, unicode.c_str(), (unicode.size() + 1) * sizeof(char16_t));
    return count;
}

// Null and empty text are passed over without the log line that UnicodeToUtf8 writes for them.
std::string utf8Of(const char16_t* text)
{
    std::string utf8;
    if (text != nullptr && text[0] != 0 && toUtf8(text, utf8) < 0)
        utf8.clear();
    return utf8;
}
