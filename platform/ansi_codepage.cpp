/*
 * Converts UTF-8 to UTF-16 with a single iconv call into a buffer sized for the worst case.
 * Converter holds the iconv handle and closes it on every return path.
 */
#include "platform/ansi_codepage.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order is named because plain UTF-16 may put a byte order mark in front of the text.
constexpr const char* kUtf16HostOrder = "UTF-16LE";
#else
constexpr const char* kUtf16HostOrder = "UTF-16BE";
#endif

class Converter {
public:
    Converter() : mHandle(iconv_open(kUtf16HostOrder, "UTF-8")) {}
    ~Converter()
    {
        if (valid()) {
            iconv_close(mHandle);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return mHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return mHandle; }

private:
    iconv_t mHandle;
};

}  // namespace

bool ansiToUtf16(const char* bytes, size_t length, std::u16string* out)
{
    Converter converter;
    if (!converter.valid()) {
        return false;
    }
    // A UTF-8 text never needs more UTF-16 units than it has bytes.
    std::u16string result(length, u'\0');
    char* in = const_cast<char*>(bytes);
    size_t inLeft = length;
    char* target = reinterpret_cast<char*>(&result[0]);
    size_t targetLeft = length * sizeof(char16_t);
    if (iconv(converter.handle(), &in, &inLeft, &target, &targetLeft) == static_cast<size_t>(-1)) {
        return false;
    }
    // Drops the unused units: two bytes that make one character leave 2 bytes free, so 2 - 2 / 2 =
    // 1.
    result.resize(length - targetLeft / sizeof(char16_t));
    // Reached only on success, so a failed conversion leaves the caller's string unchanged.
    out->swap(result);
    return true;
}

}  // namespace platform
