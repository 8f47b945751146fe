// Loading configuration texts from files and memory into a handle.
#include "utility/config/config_cache.h"
#include "utility/config/config_data.h"
#include "utility/config/config_lines.h"
#include "utility/config/config_file.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace utility {

namespace {

// Added on top of what an entry needs when a buffer grows, so that small entries after it fit
// without another allocation.
constexpr size_t kEntryBufferRoom = 64;  // more than a first entry needs

// The messages of a load: a file's name its path, text in memory none.
class LoadReport {
public:
    // The path is kept as a pointer, not copied, so the text must outlive the report.
    explicit LoadReport(const char* path) : path_(path) {}

    void outOfMemory(unsigned long size) const
    {
        if (path_ != nullptr) {
            lprintf1("KVConfig.cfg_init(%s): Out of memory, cannot malloc %lu bytes\n", path_, size);
        } else {
            lprintf1("KVConfig.cfg_initmem(): Out of memory, cannot malloc %lu bytes\n", size);
        }
    }
    void entryOutOfMemory(int size) const
    {
        if (path_ != nullptr) {
            lprintf1("KVConfig.cfg_init(%s): Out of memory, cannot malloc %d bytes\n", path_, size);
        } else {
            lprintf1("KVConfig.cfg_initmem(): Out of memory, cannot malloc %d bytes\n", size);
        }
    }
    void sectionNameTooLong(const char* name) const
    {
        lprintf1(path_ != nullptr ? "KVConfig.cfg_init(): SectionName (%s) too long\n"
                                  : "KVConfig.cfg_initmem(): SectionName (%s) too long\n",
                 name);
    }

private:
    const char* path_;
};

// Creates the handle with an image of its own and stores it through the
// pointer; -2 when memory runs out.
int createHandle(ConfigData** handle, const LoadReport& report)
{
    ConfigData* data = nullptr;
    if (MallocMemBlock(&data, sizeof(ConfigData)) != 0) {
        report.outOfMemory(sizeof(ConfigData));
        return -2;
    }
    // The zeroed state is not kConfigLoaded, so search_for refuses plain keys on this handle until
    // a load has finished.
    std::memset(data, 0, sizeof(ConfigData));
    data->image = newConfigImage();
    if (data->image == nullptr) {
        report.outOfMemory(sizeof(ConfigSection));
        _FreeMem(&data);
        return -2;
    }
    // Entries ahead of the first header go to the image's first section, the global one. The
    // caller's pointer is written after every allocation has succeeded, so on -2 it keeps its old
    // value.
    data->currentSection = data->image->firstSection;
    *handle = data;
    return 0;
}

// Makes the named section the target of the entries that follow. A name seen before, in whatever
// case, leads back to its existing section, so the entries of [One] and a later [one] end up in
// one buffer.
int enterSection(ConfigData& data, const std::string& name, const LoadReport& report)
{
    // The name must be shorter than the array, because the zero left behind it by the memset below
    // is its terminator.
    if (name.size() >= kSectionNameSize) {
        report.sectionNameTooLong(name.c_str());
        return -4;
    }
    ConfigImage& image = *data.image;
    ConfigSection* section = findSection(image, name.data(), name.size());
    if (section == nullptr) {
        if (MallocMemBlock(&section, sizeof(ConfigSection)) != 0) {
            report.outOfMemory(sizeof(ConfigSection));
            return -2;
        }
        std::memset(section, 0, sizeof(ConfigSection));
        std::memcpy(section->name, name.data(), name.size());
        section->hash = hashName(name.data(), name.size());
        // The index comes before the list: if emplace throws, nothing points at the new section
        // yet and it can be freed. Once linked, the image holds it.
        try {
            image.sectionsByHash.emplace(section->hash, section);
        } catch (const std::bad_alloc&) {
            _FreeMem(&section);
            report.outOfMemory(sizeof(ConfigSection));
            return -2;
        }
        // Appending at the tail keeps the list in the order of first appearance, which is the
        // order enumSections reports.
        image.lastSection->next = section;
        image.lastSection = section;
    }
    data.currentSection = section;
    return 0;
}

// A section's buffer at least doubles when it grows, so that a section of
// many entries is copied a few times, not once per entry.
int appendEntry(ConfigSection& section, const std::string& entry, const LoadReport& report)
{
    // A new section has no buffer yet and both its pointers are null, so it counts as holding
    // nothing.
    const size_t used = section.entries != nullptr ? static_cast<size_t>(section.end - section.entries) : 0;
    if (used + entry.size() >= static_cast<size_t>(section.capacity)) {
        // With no capacity, a first entry of 20 bytes gets max(0, 0 + 20 + 64) = 84. A second of
        // 70 bytes needs 90, so the buffer grows to max(168, 20 + 70 + 64) = 168.
        const size_t capacity =
            std::max(2 * static_cast<size_t>(section.capacity), used + entry.size() + kEntryBufferRoom);
        unsigned char* grown = nullptr;
        // The range test stands first because the size is passed on as an int. When either test
        // fails, the old buffer and its entries are still in place.
        if (capacity > INT_MAX || MallocMemBlock(&grown, static_cast<int>(capacity)) != 0) {
            report.entryOutOfMemory(static_cast<int>(capacity > INT_MAX ? INT_MAX : capacity));
            return -2;
        }
        if (used > 0) {
            std::memcpy(grown, section.entries, used);
        }
        _FreeMem(&section.entries);
        // The end pointer led into the freed buffer, so it is worked out again from the new one
        // together with the capacity.
        section.entries = grown;
        section.end = grown + used;
        section.capacity = static_cast<int32_t>(capacity);
    }
    // The bytes are stored as they come, so the entry must already have the form searchSection
    // walks: four hash bytes, the text and a closing zero.
    std::memcpy(section.end, entry.data(), entry.size());
    section.end += entry.size();
    return 0;
}

// Reads logical lines until the source is exhausted and sorts them into sections. A line lost to
// memory shortage while it is read or parsed is logged and skipped, whereas a failing section or
// entry ends the load with its code.
int loadLines(ConfigData& data, LineSource& source, const char* path)
{
    const LoadReport report(path);
    std::string line;
    for (;;) {
        ParsedLine parsed;
        try {
            if (!readLogicalLine(source, line)) {
                break;
            }
        } catch (const std::bad_alloc&) {
            lprintf3("KVConfig.%s(): out of memory, cannot allocate %d bytes\n", source.readerName(),
                     static_cast<int>(line.size()));
            continue;
        }
        try {
            parsed = preprocessLine(line);
        } catch (const std::bad_alloc&) {
            lprintf3("KVConfig.preprocess_line(): out of memory, cannot allocate %d bytes\n",
                     static_cast<int>(line.size() + 1));
            continue;
        }
        // Lines that are neither header nor entry leave the result at 0 and have no effect on the
        // data.
        int result = 0;
        if (parsed.kind == ParsedLine::Header) {
            result = enterSection(data, parsed.text, report);
        } else if (parsed.kind == ParsedLine::Entry) {
            result = appendEntry(*data.currentSection, parsed.text, report);
        }
        if (result != 0) {
            // Leaving here keeps the state unset, so the caller is left with a partly filled
            // handle that it has to free.
            return result;
        }
    }
    // Headers have moved the current section along. Lookups start from the global one until
    // cfg_setsection picks another.
    data.currentSection = data.image->firstSection;
    data.state = kConfigLoaded;
    return 0;
}

// Past a UTF-8 byte-order mark, UTF-16 text refused: 0 with the offset of
// the text, 1 for a file too short to hold anything, -2 for UTF-16.
int checkByteOrderMark(const std::string& bytes, size_t& offset)
{
    offset = 0;
    // Three bytes are needed for the longest mark compared below. A two-byte file such as "k="
    // therefore counts as empty, although it would parse as an entry.
    if (bytes.size() < 3) {
        return 1;
    }
    // Plain char may be signed, in which case 0xFF would read as -1 and match none of the
    // constants.
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)) {
        lprintf2("%s(): cannot read Unicode cfg-file\n", "cfg_intinit");
        return -2;
    }
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        lprintf3("%s(): UTF8 cfg-file may cause incorrect settings\n", "cfg_intinit");
        offset = 3;
    }
    return 0;
}

// A file that is too short still gives a loaded handle, just without entries. UTF-16 text is
// refused before a line is parsed.
int loadFileBytes(ConfigData& data, const std::string& bytes, const char* path)
{
    size_t offset = 0;
    const int mark = checkByteOrderMark(bytes, offset);
    if (mark == 1) {
        data.state = kConfigLoaded;
        return 0;
    }
    if (mark != 0) {
        return mark;
    }
    FileBytesLineSource source(bytes, offset);
    return loadLines(data, source, path);
}

// The whole file; false when memory runs out. A read error ends the text,
// as the end of the file does.
bool readWhole(FILE* file, std::string& bytes)
{
    char piece[65536];
    try {
        size_t got = 0;
        while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
            bytes.append(piece, got);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Loads the file through its handle, or hands it the image of the same
// bytes loaded before through that path.
int loadFile(ConfigData& data, FILE* file, const char* path)
{
    std::string bytes;
    if (!readWhole(file, bytes)) {
        // The string still holds what was read before the failure, so the message gives the size
        // reached, not the size of the file.
        LoadReport(path).outOfMemory(bytes.size());
        return -2;
    }
    ConfigImage* shared = cachedConfigImage(path, bytes);
    if (shared != nullptr) {
        // The empty image from createHandle is given up for the shared one. The current section
        // pointed into it and has to be moved as well. It lives in the handle, so handles sharing
        // an image can each select their own section.
        releaseConfigImage(data.image);
        data.image = shared;
        data.currentSection = shared->firstSection;
        data.state = kConfigLoaded;
        return 0;
    }
    countConfigFileParsed();
    const int result = loadFileBytes(data, bytes, path);
    // An image is remembered after a complete load, so a later handle is not given the half-filled
    // one of a failed parse.
    if (result == 0) {
        rememberConfigImage(path, bytes, data.image);
    }
    return result;
}

}  // namespace

}  // namespace utility

// Once the handle is created, a failure leaves it allocated, even when the file cannot be opened,
// and the caller must pass it to cfg_free. An earlier handle in *handle is overwritten, so it has
// to be freed before the call. The report flag governs just the message about opening.
extern "C" int cfg_intinit(ConfigData** handle, const char* path, int report)
{
    if (handle == nullptr || path == nullptr) {
        return -2;
    }
    const int created = utility::createHandle(handle, utility::LoadReport(path));
    if (created != 0) {
        return created;
    }
    FILE* file = utility::openConfigFile(path);
    if (file == nullptr) {
        if (report != 0) {
            lprintf1("KVConfig.cfg_init: cannot open file(%s), errno(%d)\n", path, errno);
        }
        return -2;
    }
    lprintf4("KVConfig.cfg_init(): Reading File %s\n", path);
    const int result = utility::loadFile(**handle, file, path);
    std::fclose(file);
    return result;
}

// Works like cfg_intinit without file or cache: a parse error such as -4 leaves a partly loaded
// handle for the caller to free.
extern "C" int cfg_initmem(ConfigData** handle, const char* text)
{
    if (handle == nullptr || text == nullptr) {
        return -2;
    }
    const int created = utility::createHandle(handle, utility::LoadReport(nullptr));
    if (created != 0) {
        return created;
    }
    utility::MemoryLineSource source(text);
    return utility::loadLines(**handle, source, nullptr);
}

// Spares the caller that cleanup by freeing on failure. *handle must be null or a live handle on
// entry, because null text fails before a new one is created and the old value is then freed.
extern "C" int cfg_initstr(ConfigData** handle, const char* text)
{
    const int result = cfg_initmem(handle, text);
    if (result != 0) {
        cfg_free(handle);
    }
    return result;
}

extern "C" int cfg_init(ConfigData** handle, const char* name)
{
    char path[260];
    // When no file is found the handle is left untouched. After that point a failed load frees it,
    // so the caller has nothing to clean up.
    if (cfg_findfile(name, path, sizeof path) != 0) {
        return -3;
    }
    lprintf4("KVConfig.cfg_init() - loading %s (%s)\n", name, path);
    const int result = cfg_intinit(handle, path, 1);
    if (result != 0) {
        cfg_free(handle);
    }
    return result;
}

extern "C" int cfg_free(ConfigData** handle)
{
    if (handle == nullptr || *handle == nullptr) {
        return 0;
    }
    // The image pointer is read out of the handle's block, so it has to be released before the
    // block is freed. Freeing also sets the caller's pointer to null, which makes a second call
    // harmless.
    utility::releaseConfigImage((*handle)->image);
    _FreeMem(handle);
    return 0;
}
