// The configuration reader's further members: enumeration, single bytes,
// logical lines, numbers, paths, environment substitution and the loader
// that looks beside an environment variable's folder.
#include "utility/config/config_data.h"
#include "utility/config/config_lines.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text/hex_digit.h"

namespace {

// Longer keys are logged and left out by cfg_enumkeys.
constexpr size_t kMaxKeyLength = 4094;

// Copies the logical line with its terminator when it fits; its length, or
// -1 at the end of the text (or when it does not fit).
int copyLine(utility::LineSource& source, char* buffer, int size)
{
    // The line is consumed before its length is known, so one that does not fit is lost and the
    // next call goes on behind it. A bad buffer or size is refused before anything is read.
    std::string line;
    if (buffer == nullptr || size <= 0 || !utility::readLogicalLine(source, line))
        return -1;
    if (line.size() >= static_cast<size_t>(size))
        return -1;
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return static_cast<int>(line.size());
}

// Appends a copy of the reference's value, or the reference as written.
void substituteReference(const std::string& name, char delimiter, std::string& out)
{
    const char* value = nullptr;
    // Declared outside the branch because the value may point into it until it has been appended.
    char registryValue[4096];
    // A percent sign asks the environment and the dollar sign the registry. An unknown name is put
    // back between its delimiters, so the text stays as it was.
    if (delimiter == '%')
        value = std::getenv(name.c_str());
    else
        value = GetRegistryKey(name.c_str(), registryValue, sizeof registryValue);
    if (value != nullptr)
        out += value;
    else
        out += delimiter + name + delimiter;
}

}  // namespace

extern "C" unsigned cfg_hash(const char* text, int count)
{
    // The count is an upper limit: hashing stops at a zero byte before it. Null text or a count
    // below 1 gives 0.
    return text != nullptr && count > 0 ? utility::hashName(text, strnlen(text, static_cast<size_t>(count))) : 0;
}

extern "C" void* cfg_findsection(ConfigData* handle, const char* name)
{
    if (handle == nullptr || name == nullptr)
        return nullptr;
    // The pointer leads to a section inside the handle's image and must not be freed by the
    // caller.
    return utility::findSection(*handle->image, name, std::strlen(name));
}

// Walks the current section without falling back to the global one. Repeated keys are reported
// once per entry, and the call that stops the walk is included in the count.
extern "C" int cfg_enumkeys(ConfigData* handle, int (*callback)(const char* key, void* user), void* user)
{
    if (handle == nullptr || handle->currentSection == nullptr || callback == nullptr)
        return 0;
    const utility::ConfigSection* section = handle->currentSection;
    int count = 0;
    for (const unsigned char* entry = section->entries; entry != nullptr && entry < section->end;) {
        const char* text = reinterpret_cast<const char*>(entry + 4);
        const size_t entryLength = std::strlen(text);
        // Moves on before the key is examined, so that the continue below cannot stay on the same
        // entry.
        entry += 4 + entryLength + 1;
        const char* equals = std::strchr(text, '=');
        const size_t keyLength = equals != nullptr ? static_cast<size_t>(equals - text) : entryLength;
        if (keyLength > kMaxKeyLength) {
            lprintf3("%s(): cannot enumerate key '%.*s', Buffer too small (%ld < %ld)\n", "cfg_enumkeys", 20, text,
                     static_cast<long>(kMaxKeyLength + 2), static_cast<long>(keyLength + 1));
            continue;
        }
        // The stored key is followed by its equals sign, not by a zero, so the callback gets a
        // terminated copy. It lasts just for the call.
        const std::string key(text, keyLength);
        ++count;
        if (callback(key.c_str(), user) == 0)
            break;
    }
    return count;
}

namespace {

// Calls call(name) for each section after the global one until it gives 0;
// the number of calls.
template <typename Call>
int enumSections(ConfigData* handle, Call call)
{
    if (handle == nullptr)
        return 0;
    int count = 0;
    // Starting behind the first section leaves out the global one. A text without headers
    // therefore gives 0.
    for (const utility::ConfigSection* section = handle->image->firstSection->next; section != nullptr;
         section = section->next) {
        ++count;
        if (call(section->name) == 0)
            break;
    }
    return count;
}

}  // namespace

extern "C" int cfg_enumsections(ConfigData* handle, int (*callback)(ConfigData* handle, const char* name, void* user),
                                void* user)
{
    if (callback == nullptr)
        return 0;
    // The lambda adds the handle and user pointer, so both public forms can share one loop.
    return enumSections(handle, [&](const char* name) { return callback(handle, name, user); });
}

// Has C++ linkage because two functions with C linkage cannot share a name. The compiler picks the
// form by the callback's parameters.
int cfg_enumsections(ConfigData* handle, int (*callback)(const char* name, void* user), void* user)
{
    if (callback == nullptr)
        return 0;
    return enumSections(handle, [&](const char* name) { return callback(name, user); });
}

extern "C" int getbyte(ConfigData* handle, const char* key, unsigned char* value)
{
    int number = 0;
    const int result = getint(handle, key, &number);
    // Keeps the low eight bits, so 0x1FF is stored as 0xFF with result 0. When getint fails the
    // caller's byte is left alone.
    if (result == 0 && value != nullptr)
        *value = static_cast<unsigned char>(number);
    return result;
}

extern "C" int checkJmpBufAlignment(ConfigData* handle)
{
    // The reader leaves failed evaluations by exception, not by a jump: it
    // keeps no jump buffer that could be misaligned.
    (void)handle;
    return 0;
}

extern "C" int cfg_readline(FILE* file, char* buffer, int size)
{
    if (file == nullptr)
        return -1;
    // The source lives for one call, so the position in the FILE is what carries over to the next.
    utility::FileLineSource source(file);
    return copyLine(source, buffer, size);
}

extern "C" int cfg_readlinemem(const char** position, char* buffer, int size)
{
    if (position == nullptr || *position == nullptr)
        return -1;
    utility::MemoryLineSource source(*position);
    // The position is stored whatever the length is, so a line too long for the buffer is passed
    // over and not read again.
    const int length = copyLine(source, buffer, size);
    *position = source.position();
    return length;
}

// Stores the number and gives the position of the first character that is not part of it. Without
// digits it stores 0: "z" is returned unmoved. Both pointers must be valid.
extern "C" const char* parseConfigNumber(const char* text, int* value)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)) != 0)
        ++p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    // The sign comes before the prefix, so "-x10" gives -16. "x", "$" and "0x" all select base 16.
    unsigned base = 10;
    if (*p == 'x' || *p == 'X' || *p == '$') {
        base = 16;
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Unsigned arithmetic lets long numbers wrap modulo 2^32 instead of overflowing a signed int,
    // and negation is done the same way. "x1f" gives 1 * 16 + 15 = 31.
    uint32_t number = 0;
    // The helper knows hex digits too, so the comparison with the base is what stops a decimal
    // number at a letter.
    for (int digit; (digit = harvox::platform::hexDigitValue(*p)) >= 0 && static_cast<unsigned>(digit) < base; ++p)
        number = number * base + static_cast<uint32_t>(digit);
    *value = static_cast<int>(negative ? 0u - number : number);
    return p;
}

extern "C" int isAbsolutePath(const char* path)
{
    if (path == nullptr)
        return 0;
    const char* p = path;
    // A drive alone is not enough: "C:\x" is absolute, but "C:x" has no separator after the colon
    // and gives 0.
    if (std::isalpha(static_cast<unsigned char>(p[0])) != 0 && p[1] == ':')
        p += 2;
    return *p == '\\' || *p == '/';
}

// Builds the whole result in a string first and cuts it at the end. Inserted values are not
// scanned again, so a percent sign inside one is kept as it is.
extern "C" int subst_environment(const char* text, char* destination, int size)
{
    if (text == nullptr || destination == nullptr || size <= 0)
        return -1;
    std::string out;
    for (const char* p = text; *p != '\0';) {
        const char delimiter = *p;
        if (delimiter != '%' && delimiter != '$') {
            out += *p++;
            continue;
        }
        // Has to come before the search for a closing delimiter, which would otherwise take "%%"
        // as a reference with an empty name.
        if (p[1] == delimiter) {
            out += delimiter;  // a doubled delimiter stands for itself
            p += 2;
            continue;
        }
        const char* close = std::strchr(p + 1, delimiter);
        if (close == nullptr) {
            out += p;  // no closing delimiter: as written
            break;
        }
        substituteReference(std::string(p + 1, static_cast<size_t>(close - p - 1)), delimiter, out);
        p = close + 1;
    }
    // Always terminated: a result that does not fit is cut.
    const size_t length = out.size() < static_cast<size_t>(size) ? out.size() : static_cast<size_t>(size - 1);
    // One byte is kept for the terminator: with size 8, a result of 10 characters is cut to 7. The
    // length returned is the one after cutting.
    std::memcpy(destination, out.data(), length);
    destination[length] = '\0';
    return static_cast<int>(length);
}

// Tries the name as given, then in the variable's folder, then through cfg_findfile. Whatever
// makes one attempt fail, the next is tried; -3 means that none succeeded.
extern "C" int cfg_envinit(ConfigData** handle, const char* name, const char* variable)
{
    if (handle == nullptr || name == nullptr)
        return -3;
    if (cfg_intinit(handle, name, 0) == 0)
        return 0;
    // A failed cfg_intinit can leave a handle behind, and the next attempt would overwrite it. The
    // same holds after the attempts below.
    cfg_free(handle);
    const char* folder = variable != nullptr ? std::getenv(variable) : nullptr;
    if (folder != nullptr && folder[0] != '\0') {
        const std::string path = std::string(folder) + "/" + name;
        // The first two attempts do not log a file that cannot be opened, since missing there is
        // expected. The last one does, as cfg_findfile has just found it.
        if (cfg_intinit(handle, path.c_str(), 0) == 0)
            return 0;
        cfg_free(handle);
    }
    char found[4096];
    if (cfg_findfile(name, found, sizeof found) == 0) {
        lprintf4("KVConfig.cfg_init() - loading %s (%s)\n", name, found);
        if (cfg_intinit(handle, found, 1) == 0)
            return 0;
        cfg_free(handle);
    }
    // The variable may be null, and %s needs a string, so an empty one is passed for it.
    lprintf3("KVConfig.cfg_envinit(%s, %s): File %s not found in env %s nor in path\n", name,
             variable != nullptr ? variable : "", name, variable != nullptr ? variable : "");
    return -3;
}
