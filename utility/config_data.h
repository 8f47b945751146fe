#pragma once
// The loaded form of a configuration text (kvconfig.h). All memory comes
// from MallocMemBlock.
#include "utility/kvconfig.h"

#include <cstddef>
#include <cstdint>

namespace utility {

constexpr size_t kSectionNameSize = 80;  // at most 79 characters
constexpr int16_t kConfigLoaded = 2;

// One section: its entries back to back, each the 4-byte hash of its key
// (least significant byte first), then "key=value" and a zero byte, in file
// order.
struct ConfigSection {
    unsigned char* entries;  // null while empty
    unsigned char* end;      // first unused byte
    ConfigSection* next;
    char name[kSectionNameSize];  // as written; empty for the global section
    int32_t capacity;
    uint32_t hash;
};

// The case-insensitive hash of keys and section names.
uint32_t hashName(const char* text, size_t length);

// The section of that name (hash, then case-insensitive comparison), or null.
ConfigSection* findSection(ConfigData& data, const char* name, size_t length);

}  // namespace utility

struct ConfigData {
    utility::ConfigSection* firstSection;    // the global section, always there
    utility::ConfigSection* currentSection;  // while loading: the last header's
    int16_t state;                           // kConfigLoaded once loaded
};
