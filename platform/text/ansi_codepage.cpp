#include "platform/text/ansi_codepage.h"

#include <iconv.h>

namespace platform {

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUtf16HostOrder = "UTF-16LE";
#else
constexpr const char* kUtf16HostOrder = "UTF-16BE";
#endif

class Converter {
public:
    Converter(const char* to, const char* from) : mHandle(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid()) {
            iconv_close(mHandle);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return mHandle != reinterpret_cast<iconv_t>(-1); }

    // Converts all size bytes into the room at target; the bytes produced,
    // or -1 when the input does not convert completely or the room is short.
    long convert(const void* input, size_t size, void* target, size_t room)
    {
        char* in = static_cast<char*>(const_cast<void*>(input));
        size_t inLeft = size;
        char* out = static_cast<char*>(target);
        size_t outLeft = room;
        if (iconv(mHandle, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
            return -1;
        }
        return static_cast<long>(room - outLeft);
    }

private:
    iconv_t mHandle;
};

}  // namespace

bool ansiToUtf16(const char* bytes, size_t length, std::u16string* out)
{
    Converter converter(kUtf16HostOrder, "UTF-8");
    if (!converter.valid()) {
        return false;
    }
    // A UTF-8 text never needs more UTF-16 units than it has bytes.
    std::u16string result(length, u'\0');
    const long produced = converter.convert(bytes, length, &result[0], length * sizeof(char16_t));
    if (produced < 0) {
        return false;
    }
    result.resize(static_cast<size_t>(produced) / sizeof(char16_t));
    out->swap(result);
    return true;
}

bool utf16LeToAnsi(const void* units, size_t size, std::string* out)
{
    if (size == 0) {
        out->clear();
        return true;
    }
    Converter converter("UTF-8", "UTF-16LE");
    if (!converter.valid()) {
        return false;
    }
    std::string result(size * 2, '\0');  // one UTF-16 unit never needs more than 3 bytes
    const long produced = converter.convert(units, size, &result[0], result.size());
    if (produced < 0) {
        return false;
    }
    result.resize(static_cast<size_t>(produced));
    out->swap(result);
    return true;
}

}  // namespace platform
