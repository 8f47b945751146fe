// The registry readers of the pad utilities.
#include "paddriver/support/pad_registry.h"

#include <cstring>
#include <functional>
#include <vector>

#include "paddriver/support/pad_numbers.h"
#include "paddriver/support/pad_text.h"
#include "platform/text/environment_strings.h"
#include "platform/base/error_numbers.h"
#include "platform/registry/registry_narrow.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

namespace {

// Counts bytes in the narrow readers but UTF-16 units in the wide one, whose query is therefore
// offered 4096 * 2 = 8192 bytes.
constexpr uint32_t kTextBufferSize = 4096;
// The limit in UTF-8 bytes for the wide reader's expansion, but only the size of the first try in
// ReadRegistryKeyString1, which grows its work space when that is not enough.
constexpr uint32_t kExpandWorkSize = 32767;

// Closes the key when it goes.
class OpenKey {
public:
    // A failed open does not throw: callers have to check error() before they use key().
    OpenKey(HxRegKey root, const char* path) { mError = hx_reg_open_key(root, path, HX_REG_ACCESS_READ, &mKey); }
    ~OpenKey()
    {
        // mKey is still null after an open that stored no handle, and then there is nothing to
        // close.
        if (mKey != nullptr)
            hx_reg_close_key(mKey);
    }
    // A copy would close the same key a second time.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    long error() const { return mError; }
    HxRegKey key() const { return mKey; }

private:
    HxRegKey mKey = nullptr;
    long mError;
};

bool isText(uint32_t type)
{
    return type == HX_REG_SZ || type == HX_REG_EXPAND_SZ;
}

// Expands the text within size bytes; false when it needs more.
bool expandWithin(std::string& text, uint32_t size)
{
    std::vector<char> expanded(size);
    // The count includes the terminator, so a result of 4095 characters needs 4096 and just fits a
    // size of 4096.
    const uint32_t needed = hx_expand_environment_strings(text.c_str(), expanded.data(), size);
    // A count of 0 is taken as a failed expansion. On false the caller's text is still the
    // unexpanded one.
    if (needed == 0 || needed > size)
        return false;
    text.assign(expanded.data());
    return true;
}

// A text value of less than 4096 bytes, expanded: 0, or -1 after the line.
int readText(const char* function, HxRegKey root, const char* path, const char* name, std::string& text)
{
    // The key stays open until the function returns, on whichever path.
    OpenKey open(root, path);
    if (open.error() != HX_ERROR_SUCCESS) {
        lprintf5("PadUtils.%s(%s\\%s): cannot find registry entry, rc = %d\n", function, path, name,
                 static_cast<int>(open.error()));
        return -1;
    }
    char buffer[kTextBufferSize];
    uint32_t type = 0;
    // Goes in as the room in the buffer and comes back as the size of the value.
    uint32_t size = sizeof buffer;
    long error = hx_reg_query_value_narrow(open.key(), name, &type, buffer, &size);
    // Expansion comes before the error check so that a text which outgrows the limit only by
    // expanding is reported like one stored too long, as "more data".
    if (error == HX_ERROR_SUCCESS && type == HX_REG_EXPAND_SZ) {
        // The stored bytes need not end in a terminator, so the length is bounded by the size that
        // was read.
        text.assign(buffer, strnlen(buffer, size));
        if (!expandWithin(text, kTextBufferSize))
            error = HX_ERROR_MORE_DATA;
    }
    if (error != HX_ERROR_SUCCESS) {
        lprintf5("PadUtils.%s(%s\\%s): cannot read registry entry, rc = %d\n", function, path, name,
                 static_cast<int>(error));
        return -1;
    }
    // Reached only when the value fitted the buffer; a larger value of another type has already
    // failed above as "more data".
    if (!isText(type)) {
        lprintf5("PadUtils.%s(%s\\%s): not a string value (%d)\n", function, path, name, static_cast<int>(type));
        return -1;
    }
    // An expandable text is already in place, so only the plain type is copied here.
    if (type == HX_REG_SZ)
        text.assign(buffer, strnlen(buffer, size));
    return 0;
}

// The integer reader of both forms; readNumberText parses a text value.
int readInteger(const char* function, HxRegKey root, const char* path, const char* name, int* value,
                const std::function<int(int*)>& readNumberText)
{
    uint32_t type = 0;
    // Room for a 32-bit value only. A longer text does not fit, but the query still gives its
    // type, and that is all the text branch needs.
    unsigned char bytes[4];
    uint32_t size = sizeof bytes;
    long error;
    {
        // The inner scope closes the key before readNumberText runs, because that opens the key
        // again for its own read.
        OpenKey open(root, path);
        if (open.error() != HX_ERROR_SUCCESS) {
            lprintf5("PadUtils.%s(%s\\%s): cannot find registry entry, rc = %d\n", function, path, name,
                     static_cast<int>(open.error()));
            return -1;
        }
        error = hx_reg_query_value_narrow(open.key(), name, &type, bytes, &size);
    }
    // Has to come before the error check: "0x1F" takes five bytes with its terminator, so its
    // query fails for lack of room although the value is good.
    if (isText(type)) {
        // A separate number keeps *value untouched when the text cannot be read or parsed.
        int number = 0;
        if (readNumberText(&number) != 0)
            return -1;
        *value = number;
        return 0;
    }
    if (error != HX_ERROR_SUCCESS) {
        lprintf5("PadUtils.%s(%s\\%s): cannot read registry entry, rc = %d\n", function, path, name,
                 static_cast<int>(error));
        return -1;
    }
    // The size check keeps unset bytes out of the result. Lowest byte first: 02 01 00 00 gives
    // 0x02 | 0x01 << 8 = 0x102. The top byte is widened to unsigned so that its shift cannot run
    // into the sign bit of an int.
    if (type == HX_REG_DWORD && size == 4) {
        *value = static_cast<int>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        return 0;
    }
    // The same with the highest byte first: 00 00 01 02 gives 0x102 too.
    if (type == HX_REG_DWORD_BIG_ENDIAN && size == 4) {
        *value = static_cast<int>(bytes[3] | bytes[2] << 8 | bytes[1] << 16 | static_cast<uint32_t>(bytes[0]) << 24);
        return 0;
    }
    lprintf5("PadUtils.%s(%s\\%s): unsupported registry entry type (%d)\n", function, path, name,
             static_cast<int>(type));
    return -1;
}

}  // namespace

char* ReadRegistryKeyString(HxRegKey root, const char* path, const char* name, char* buffer, int size)
{
    std::string text;
    if (readText("ReadRegistryKeyString", root, path, name, text) != 0)
        return nullptr;
    // The text size leaves out the terminator, so an equal size is refused: "abcdef" has 6 bytes
    // and needs a buffer of 7. The negative test must come first, since the cast would turn -1
    // into a huge size.
    if (size < 0 || text.size() >= static_cast<size_t>(size)) {
        lprintf5("PadUtils.%s(%s\\%s): Buffer too small, got %d bytes, need %d bytes\n", "ReadRegistryKeyString",
                 path, name, size, static_cast<int>(text.size()));
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

int ReadRegistryString(HxRegKey root, const char* path, const char* name, std::string& text)
{
    // Read into a local, so the caller's text keeps its content on failure.
    std::string value;
    if (readText("ReadRegistryString", root, path, name, value) != 0)
        return -1;
    text = value;
    return 0;
}

int ReadRegistryString(HxRegKey root, const char16_t* path, const char16_t* name, std::u16string& text)
{
    // The store takes its paths and names as narrow text; the log lines still print the caller's
    // wide ones.
    const std::string path8 = utf8Of(path);
    const std::string name8 = utf8Of(name);
    OpenKey open(root, path8.c_str());
    if (open.error() != HX_ERROR_SUCCESS) {
        lprintf5("%s(%S\\%S): cannot find registry entry, rc = %d\n", "ReadRegistryString", path, name,
                 static_cast<int>(open.error()));
        return -1;
    }
    std::vector<char16_t> units(kTextBufferSize);
    uint32_t type = 0;
    uint32_t size = kTextBufferSize * sizeof(char16_t);
    long error = hx_reg_query_value(open.key(), name8.c_str(), &type, units.data(), &size);
    std::u16string value(units.data(), size / sizeof(char16_t));
    // The stored terminator is not part of the string handed out.
    if (!value.empty() && value.back() == 0)
        value.pop_back();
    if (error == HX_ERROR_SUCCESS && type == HX_REG_EXPAND_SZ) {
        // The expansion works on narrow text, so the value goes to UTF-8 and back.
        std::string expanded = utf8Of(value.c_str());
        std::u16string wide;
        // The work limit is larger than the text limit because one UTF-16 unit can take up to
        // three bytes in UTF-8. The real limit is then applied to the units: 4095 pass, 4096 do
        // not.
        if (!expandWithin(expanded, kExpandWorkSize) || Utf8ToUnicode(expanded.c_str(), wide) < 0 ||
            wide.size() >= kTextBufferSize)
            error = HX_ERROR_MORE_DATA;
        value = wide;
    }
    if (error != HX_ERROR_SUCCESS) {
        lprintf5("%s(%S\\%S): cannot read registry entry, rc = %d\n", "ReadRegistryString", path, name,
                 static_cast<int>(error));
        return -1;
    }
    if (!isText(type)) {
        lprintf5("%s(%S\\%S): not a string value (%d)\n", "ReadRegistryString", path, name, static_cast<int>(type));
        return -1;
    }
    // Assigned only after every check, so a failure leaves the caller's text alone.
    text = value;
    return 0;
}

char* ReadRegistryKeyString1(HxRegKey root, const char* path, const char* name, char** text, int* length)
{
    const char* function = "ReadRegistryKeyString1";
    OpenKey open(root, path);
    if (open.error() != HX_ERROR_SUCCESS) {
        lprintf5("PadUtils.%s(%s\\%s): cannot find registry entry, rc = %d\n", function, path, name,
                 static_cast<int>(open.error()));
        return nullptr;
    }
    uint32_t type = 0;
    uint32_t size = 0;
    // Without a buffer the query only tells type and size; "more data" is therefore as good an
    // answer as success.
    long error = hx_reg_query_value_narrow(open.key(), name, &type, nullptr, &size);
    if (error != HX_ERROR_SUCCESS && error != HX_ERROR_MORE_DATA) {
        lprintf5("PadUtils.%s(%s\\%s): cannot read registry entry, rc = %d\n", function, path, name,
                 static_cast<int>(error));
        return nullptr;
    }
    // One byte more than the value, for the terminator added after the read in case the stored
    // text has none.
    if (MallocMemBlock(text, static_cast<int>(size + 1)) != 0) {
        lprintf5("PadUtils.%s(%s\\%s): out of memory, cannot malloc %d bytes\n", function, path, name,
                 static_cast<int>(size));
        return nullptr;
    }
    error = hx_reg_query_value_narrow(open.key(), name, &type, *text, &size);
    if (error != HX_ERROR_SUCCESS) {
        lprintf5("PadUtils.%s(%s\\%s): cannot read registry entry, rc = %d\n", function, path, name,
                 static_cast<int>(error));
        // From here on each failure has to release the block, as the caller frees it only after a
        // success.
        _FreeMem(text);
        return nullptr;
    }
    (*text)[size] = '\0';
    if (!isText(type)) {
        _FreeMem(text);
        lprintf5("PadUtils.%s(%s\\%s): not a string value (%d)\n", function, path, name, static_cast<int>(type));
        return nullptr;
    }
    if (type == HX_REG_EXPAND_SZ) {
        std::vector<char> work(kExpandWorkSize);
        uint32_t needed = hx_expand_environment_strings(*text, work.data(), kExpandWorkSize);
        // The first try did not fit, but its count tells the room that the second one needs.
        if (needed >= kExpandWorkSize) {
            work.resize(needed);
            needed = hx_expand_environment_strings(*text, work.data(), needed);
        }
        // The block was sized for the stored text. "%TEMP%\\pad.bmp" takes 15 bytes; with a TEMP
        // of 305 characters it expands to 314, so a new block of 315 replaces the old one.
        if (needed > size) {
            _FreeMem(text);
            if (MallocMemBlock(text, static_cast<int>(needed + 1)) != 0) {
                lprintf5("PadUtils.%s(%s\\%s): out of memory, cannot malloc %d bytes\n", function, path, name,
                         static_cast<int>(needed + 1));
                return nullptr;
            }
        }
        // The count covers the terminator, so the copy ends the text as well.
        std::memcpy(*text, work.data(), needed);
        size = needed;
    }
    *length = static_cast<int>(size);
    return *text;
}

int ReadRegistryKeyInt(HxRegKey root, const char* path, const char* name, int* value)
{
    // A text value is read again through ReadRegistryKeyString, which expands it before it is
    // parsed: a text that names a variable set to "7" gives 7.
    return readInteger("ReadRegistryKeyInt", root, path, name, value, [&](int* number) {
        char text[kTextBufferSize];
        if (ReadRegistryKeyString(root, path, name, text, sizeof text) == nullptr ||
            parseNumber(text, number) == nullptr)
            return -1;
        return 0;
    });
}

int ReadRegistryInt(HxRegKey root, const char16_t* path, const char16_t* name, int* value)
{
    const std::string path8 = utf8Of(path);
    const std::string name8 = utf8Of(name);
    // The type query uses the UTF-8 names, while a text value is read again through the wide
    // reader with the original ones.
    return readInteger("ReadRegistryInt", root, path8.c_str(), name8.c_str(), value, [&](int* number) {
        std::u16string text;
        if (ReadRegistryString(root, path, name, text) != 0 || parseNumber(text.c_str(), number) == nullptr)
            return -1;
        return 0;
    });
}
