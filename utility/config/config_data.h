#pragma once
// The loaded form of a configuration text (kvconfig.h). The sections and
// their entries come from MallocMemBlock.
#include "utility/config/kvconfig.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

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

// The sections of one text. Once loaded it never changes, so that the
// handles of one unchanged file share it (each handle keeps its own current
// section); the last handle or cache entry that lets go frees it.
struct ConfigImage {
    ConfigSection* firstSection = nullptr;  // the global section, always there
    ConfigSection* lastSection = nullptr;
    std::unordered_multimap<uint32_t, ConfigSection*> sectionsByHash;  // the global one too
    std::atomic<int> references{1};
};

// A new image with its global section; null when memory runs out.
ConfigImage* newConfigImage();
void retainConfigImage(ConfigImage* image);
void releaseConfigImage(ConfigImage* image);

// The case-insensitive hash of keys and section names.
uint32_t hashName(const char* text, size_t length);

// The section of that name (hash, then case-insensitive comparison), or null.
ConfigSection* findSection(const ConfigImage& image, const char* name, size_t length);

}  // namespace utility

struct ConfigData {
    utility::ConfigImage* image;             // never null in a handle that exists
    utility::ConfigSection* currentSection;  // while loading: the last header's
    int16_t state;                           // kConfigLoaded once loaded
};
