// Looking up sections and keys of a loaded configuration.
#include "utility/config/config_data.h"
#include "utility/lprintf.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace utility {

namespace {

// Puts the hash together from single bytes, lowest first, because entries lie back to back and may
// start at an odd address. The bytes 01 02 00 00 give 0x0201 = 513.
uint32_t entryHash(const unsigned char* entry)
{
    return static_cast<uint32_t>(entry[0]) | static_cast<uint32_t>(entry[1]) << 8 |
           static_cast<uint32_t>(entry[2]) << 16 | static_cast<uint32_t>(entry[3]) << 24;
}

// The value of the first entry of the key in the section, or null.
const char* searchSection(const ConfigSection* section, const char* key, size_t length, uint32_t hash)
{
    // An entry is four hash bytes, the text and a zero, so "a=1" takes 4 + 3 + 1 = 8 bytes and the
    // next one starts right behind it.
    const unsigned char* entry = section->entries;
    while (entry != nullptr && entry < section->end) {
        const char* text = reinterpret_cast<const char*>(entry + 4);
        const size_t textLength = std::strlen(text);
        // The hash rules out most entries before text is compared. The text must be longer than
        // the key so that text[length] is a real character, and a blank or equals sign there keeps
        // "bau" from matching "baud".
        if (entryHash(entry) == hash && textLength > length && strncasecmp(text, key, length) == 0 &&
            (text[length] == ' ' || text[length] == '=')) {
            // Relies on every stored entry having an equals sign. The value begins directly after
            // it; no blanks are skipped here.
            return std::strchr(text + length, '=') + 1;
        }
        entry += 4 + textLength + 1;
    }
    return nullptr;
}

// "[Section]key": the key in that section only.
const char* searchQualified(ConfigData& data, const char* key, size_t length)
{
    // The search is bounded by the length, as the key need not end in a zero. In "[Two]b" the
    // bracket is at index 4, which makes the name 4 - 1 = 3 characters long.
    const char* close = static_cast<const char*>(std::memchr(key, ']', length));
    if (close == nullptr) {
        return nullptr;
    }
    const ConfigSection* section = findSection(*data.image, key + 1, static_cast<size_t>(close - key - 1));
    if (section == nullptr) {
        return nullptr;
    }
    const char* name = close + 1;
    const char* end = key + length;
    while (name < end && (*name == ' ' || *name == '\t')) {
        ++name;
    }
    const size_t nameLength = static_cast<size_t>(end - name);
    return searchSection(section, name, nameLength, hashName(name, nameLength));
}

}  // namespace

// Ignores case, so names equal but for case share a hash. "ab" gives 97 * 64 + 98 = 6306, an empty
// name 0. The product may wrap in 32 bits, which is defined for unsigned values. A change here
// must also suit the hashes stored in the entries.
uint32_t hashName(const char* text, size_t length)
{
    uint32_t hash = 0;
    for (size_t i = 0; i < length; ++i) {
        hash = (hash * 64 + static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(text[i])))) % 0x7FFFFFFFu;
    }
    return hash;
}

ConfigSection* findSection(const ConfigImage& image, const char* name, size_t length)
{
    const auto candidates = image.sectionsByHash.equal_range(hashName(name, length));
    // Different names can share a hash, so each candidate is compared by length and text as well.
    for (auto candidate = candidates.first; candidate != candidates.second; ++candidate) {
        ConfigSection* section = candidate->second;
        if (std::strlen(section->name) == length && strncasecmp(section->name, name, length) == 0) {
            return section;
        }
    }
    return nullptr;
}

}  // namespace utility

// Searches the current section first and then the global one. The result points into the section's
// entry buffer, so it is valid no longer than the image.
extern "C" const char* search_for(ConfigData* data, const char* key, int keyLength)
{
    if (data == nullptr || key == nullptr || keyLength < 0) {
        return nullptr;
    }
    const size_t length = static_cast<size_t>(keyLength);
    // Qualified keys branch off before the state is checked and leave the current section as it
    // is.
    if (length > 0 && key[0] == '[') {
        return utility::searchQualified(*data, key, length);
    }
    if ((data->state & 3) != utility::kConfigLoaded) {
        lprintf1("KVConfig.search_for(): %.*sConfigData not initialized, cfg_flag corrupted(%x)\n", keyLength, key,
                 static_cast<unsigned>(data->state));
        return nullptr;
    }
    const uint32_t hash = utility::hashName(key, length);
    const char* value = utility::searchSection(data->currentSection, key, length, hash);
    utility::ConfigSection* const global = data->image->firstSection;
    if (value == nullptr && data->currentSection != global) {
        value = utility::searchSection(global, key, length, hash);
    }
    return value;
}

extern "C" int cfg_setsection(ConfigData* data, const char* section)
{
    if (data == nullptr) {
        errno = 2;
        return 2;
    }
    utility::ConfigSection* found =
        section != nullptr ? utility::findSection(*data->image, section, std::strlen(section)) : nullptr;
    // A null or unknown name selects the global section and gives -1, so the handle has a usable
    // section in either case.
    data->currentSection = found != nullptr ? found : data->image->firstSection;
    return found != nullptr ? 0 : -1;
}
