// The shared, unchanging sections of a loaded configuration text.
#include "utility/config/config_data.h"
#include "utility/oshdr.h"

#include <cstring>
#include <new>

namespace utility {

// Builds an image whose only section is the global one, or returns null when memory runs out, with
// everything allocated so far freed.
ConfigImage* newConfigImage()
{
    ConfigSection* global = nullptr;
    if (MallocMemBlock(&global, sizeof(ConfigSection)) != 0) {
        return nullptr;
    }
    // Zeroing gives the global section hash 0 and null pointers, which the release loop relies on.
    std::memset(global, 0, sizeof(ConfigSection));
    auto* image = new (std::nothrow) ConfigImage;
    if (image == nullptr) {
        _FreeMem(&global);
        return nullptr;
    }
    try {
        image->sectionsByHash.emplace(global->hash, global);
    } catch (const std::bad_alloc&) {
        delete image;
        _FreeMem(&global);
        return nullptr;
    }
    image->firstSection = global;
    image->lastSection = global;
    return image;
}

void retainConfigImage(ConfigImage* image)
{
    // Relaxed order is enough, because the caller must already hold a reference.
    image->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseConfigImage(ConfigImage* image)
{
    // The thread that drops the last reference must see the other threads' earlier writes before
    // it frees the sections.
    if (image == nullptr || image->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    ConfigSection* section = image->firstSection;
    while (section != nullptr) {
        // Read before the section that holds it is freed.
        ConfigSection* next = section->next;
        _FreeMem(&section->entries);
        _FreeMem(&section);
        section = next;
    }
    delete image;
}

}  // namespace utility
