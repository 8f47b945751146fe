// The typed getters of configuration values.
#include "utility/config/config_expression.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

// Codes that the getters return and also store in errno. On Linux 2, 12 and 22 are ENOENT, ENOMEM
// and EINVAL.
constexpr int kNotFound = 2;
constexpr int kBufferTooSmall = 7;
constexpr int kBadParameters = 9;
constexpr int kOutOfMemory = 12;
constexpr int kInvalid = 22;

// Item types of getlist. The caller writes one into the first byte of each destination before the
// call; 2 and 4 are handled alike.
constexpr unsigned char kByteItem = 1;
constexpr unsigned char kIntItem = 2;
constexpr unsigned char kIntItemToo = 4;
constexpr unsigned char kStringItem = 8;
// A string destination is a char* preset to the address 8, whose first byte in memory is 8 on a
// little-endian machine.
char* const kStringItemMarker = reinterpret_cast<char*>(kStringItem);

int failWith(int code)
{
    errno = code;
    return code;
}

// Null data, a null key and a missing key all give null, so the getters report all three as
// kNotFound.
const char* valueOf(ConfigData* data, const char* key)
{
    return data != nullptr && key != nullptr ? search_for(data, key, static_cast<int>(std::strlen(key))) : nullptr;
}

// The end of the list item that starts at item: the first ';' not preceded
// by '\', or the end of the value.
const char* itemEnd(const char* item)
{
    for (; *item != '\0' && *item != ';'; ++item) {
        // Skips the escaped character as well, so "a\;b;c" ends its first item at the second ';'.
        // The check of item[1] keeps a final backslash from carrying the scan past the closing
        // zero.
        if (*item == '\\' && item[1] != '\0') {
            ++item;
        }
    }
    return item;
}

// A copy of the bytes in a new block; null when memory runs out.
char* copyToBlock(const char* text, size_t length)
{
    char* copy = nullptr;
    // The block size is passed as an int, so length + 1 must not exceed INT32_MAX.
    if (length >= static_cast<size_t>(INT32_MAX) || MallocMemBlock(&copy, static_cast<int>(length + 1)) != 0) {
        return nullptr;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Fills one list destination from the item; false when memory runs out.
bool fillListItem(utility::ExpressionEvaluator& evaluator, void* destination, const char* item, const char* end)
{
    unsigned char type = 0;
    // The destination's real type is unknown until this byte is read, hence the copy through
    // memcpy. A byte that matches no type leaves the destination untouched, and the item still
    // counts as handled.
    std::memcpy(&type, destination, 1);
    if (type == kByteItem) {
        // Only the low eight bits are kept: 0x1ff is stored as 0xff. The evaluator is not given
        // the item's end and has to stop at the ';' by itself.
        const unsigned char value = static_cast<unsigned char>(evaluator.evaluate(item) & 0xFF);
        std::memcpy(destination, &value, 1);
    } else if (type == kIntItem || type == kIntItemToo) {
        const int32_t value = evaluator.evaluate(item);
        std::memcpy(destination, &value, sizeof value);
    } else if (type == kStringItem) {
        // Leading blanks are dropped, but blanks before the ';' and escaping backslashes stay in
        // the copy.
        while (item < end && std::isspace(static_cast<unsigned char>(*item)) != 0) {
            ++item;
        }
        char* copy = copyToBlock(item, static_cast<size_t>(end - item));
        if (copy == nullptr) {
            return false;
        }
        // The new block replaces the marker; the caller releases it with cfg_freestr.
        std::memcpy(destination, &copy, sizeof copy);
    }
    return true;
}

}  // namespace

extern "C" int getstr(ConfigData* data, const char* key, char* buffer, int size)
{
    const char* value = valueOf(data, key);
    if (value == nullptr) {
        return failWith(kNotFound);
    }
    const size_t length = std::strlen(value);
    // The test for size <= 0 must come before the cast, which would turn a negative size into a
    // huge one. Equal length is refused too, because the closing zero needs a byte: "hello" takes
    // a buffer of 6.
    if (buffer == nullptr || size <= 0 || length >= static_cast<size_t>(size)) {
        lprintf3("KVConfig.cfg:getstr(%s): result buffer too small, got %d bytes, need %d bytes\n", key, size,
                 static_cast<int>(length));
        return failWith(kBufferTooSmall);
    }
    std::memcpy(buffer, value, length + 1);
    return 0;
}

// Hands out a copy that the caller releases with cfg_freestr. Both outputs are written only once
// the copy exists, so a failure leaves them as they were.
extern "C" int getlongstr(ConfigData* data, const char* key, char** result, unsigned* length)
{
    if (result == nullptr || length == nullptr) {
        lprintf3("KVConfig.cfg:getlongstr(%s): bad parameters ppszResult (%p), piResultLen(%p)\n", key,
                 static_cast<void*>(result), static_cast<void*>(length));
        return failWith(kBadParameters);
    }
    const char* value = valueOf(data, key);
    if (value == nullptr) {
        return failWith(kNotFound);
    }
    const size_t valueLength = std::strlen(value);
    char* copy = copyToBlock(value, valueLength);
    if (copy == nullptr) {
        lprintf3("KVConfig.cfg:getlongstr(%s): out of memory, cannot malloc %d bytes\n", key,
                 static_cast<int>(valueLength + 1));
        return failWith(kOutOfMemory);
    }
    *result = copy;
    *length = static_cast<unsigned>(valueLength);
    return 0;
}

extern "C" int getint(ConfigData* data, const char* key, int* value)
{
    const char* text = valueOf(data, key);
    if (text == nullptr) {
        return failWith(kNotFound);
    }
    if (value == nullptr) {
        return failWith(kInvalid);
    }
    // A ConfigError becomes a return code here and does not reach the C caller. It is thrown
    // before the assignment, so *value keeps its old content.
    try {
        utility::ExpressionEvaluator evaluator(*data);
        *value = evaluator.evaluate(text);
        return 0;
    } catch (const utility::ConfigError& error) {
        return failWith(error.code);
    }
}

// Returns how many destinations were handled, or -1 with the code in errno. Destinations filled
// before a failure keep their new values, including strings the caller must still free.
extern "C" int getlist(ConfigData* data, const char* key, int count, ...)
{
    const char* item = valueOf(data, key);
    if (item == nullptr) {
        failWith(kNotFound);
        return -1;
    }
    va_list destinations;
    va_start(destinations, count);
    int handled = 0;
    int error = 0;
    try {
        utility::ExpressionEvaluator evaluator(*data);
        // Stops when the value runs out, so "5;" yields one item and the remaining destinations
        // are not read.
        for (; handled < count && *item != '\0'; ++handled) {
            void* destination = va_arg(destinations, void*);
            const char* end = itemEnd(item);
            // A null destination skips its item but still counts.
            if (destination != nullptr && !fillListItem(evaluator, destination, item, end)) {
                error = kOutOfMemory;
                break;
            }
            // Steps over the ';' but stays on the closing zero, which ends the loop.
            item = *end != '\0' ? end + 1 : end;
        }
    } catch (const utility::ConfigError& failure) {
        error = failure.code;
    }
    // Stands after the try block so that it runs on success and on failure alike.
    va_end(destinations);
    if (error != 0) {
        failWith(error);
        return -1;
    }
    return handled;
}

extern "C" void cfg_freestr(char* text)
{
    // The marker is still there when getlist stored no string, so callers may pass every string
    // destination here without checking.
    if (text != nullptr && text != kStringItemMarker) {
        _FreeMem(&text);
    }
}
