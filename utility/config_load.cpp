// Loading configuration texts from files and memory into a handle.
#include "utility/config_data.h"
#include "utility/config_lines.h"
#include "utility/config_file.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace utility {

namespace {

// Spare room added at each growth, so that most small entries need no new block: a first entry of
// 20 bytes gets 0 + 20 + 4096 = 4116 bytes.
constexpr int kEntryBufferGrowth = 4096;

// The messages of a load: a file's name its path, text in memory none.
class LoadReport {
public:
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
    // Not copied, so the caller's string must outlive the report. Null selects the cfg_initmem
    // wording.
    const char* path_;
};

template <typename T>
bool allocateZeroed(T** block, size_t size, const LoadReport& report)
{
    if (MallocMemBlock(block, static_cast<int>(size)) != 0) {
        report.outOfMemory(size);
        return false;
    }
    // The callers rely on the zeros: they give null list and entry pointers, a capacity of 0, an
    // empty name and a state that is not yet kConfigLoaded.
    std::memset(*block, 0, size);
    return true;
}

// Creates the handle with its global section and stores it through the
// pointer; -2 when memory runs out.
int createHandle(ConfigData** handle, const LoadReport& report)
{
    ConfigData* data = nullptr;
    if (!allocateZeroed(&data, sizeof(ConfigData), report)) {
        return -2;
    }
    if (!allocateZeroed(&data->firstSection, sizeof(ConfigSection), report)) {
        // The handle has not been passed to the caller yet, so it has to be released here.
        _FreeMem(&data);
        return -2;
    }
    // Entries that come before any header go to the global section through this pointer.
    data->currentSection = data->firstSection;
    *handle = data;
    return 0;
}

// A header that names a known section reopens it, so entries of repeated headers collect in one
// section in file order.
int enterSection(ConfigData& data, const std::string& name, const LoadReport& report)
{
    // The name field also holds the terminator: 79 characters pass and 80 give -4.
    if (name.size() >= kSectionNameSize) {
        report.sectionNameTooLong(name.c_str());
        return -4;
    }
    ConfigSection* section = findSection(data, name.data(), name.size());
    if (section == nullptr) {
        if (!allocateZeroed(&section, sizeof(ConfigSection), report)) {
            return -2;
        }
        // Copies no terminator; the zeroed block already supplies it.
        std::memcpy(section->name, name.data(), name.size());
        section->hash = hashName(name.data(), name.size());
        // New sections go to the end of the list, which keeps file order and leaves the global
        // section first. That section always exists, so the walk needs no null check.
        ConfigSection* last = data.firstSection;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = section;
    }
    data.currentSection = section;
    return 0;
}

// Copies the entry byte for byte, so it must already have the stored layout of hash, text and zero
// byte.
int appendEntry(ConfigSection& section, const std::string& entry, const LoadReport& report)
{
    const size_t used = section.entries != nullptr ? static_cast<size_t>(section.end - section.entries) : 0;
    // An entry that would fill the block exactly also makes it grow. With 4000 bytes used of 4116,
    // an entry of 116 bytes leads to 4116 + 116 + 4096 = 8328. An empty section has capacity 0, so
    // its first entry always allocates.
    if (used + entry.size() >= static_cast<size_t>(section.capacity)) {
        const size_t capacity = static_cast<size_t>(section.capacity) + entry.size() + kEntryBufferGrowth;
        unsigned char* grown = nullptr;
        // The limit is tested before the allocation because the size is passed as an int and kept
        // in an int32_t. On failure the section still has its old block and entries.
        if (capacity > INT_MAX || MallocMemBlock(&grown, static_cast<int>(capacity)) != 0) {
            report.entryOutOfMemory(static_cast<int>(capacity > INT_MAX ? INT_MAX : capacity));
            return -2;
        }
        if (used > 0) {
            std::memcpy(grown, section.entries, used);
        }
        // Released only after its contents have been copied; for a first entry the pointer is
        // still null.
        _FreeMem(&section.entries);
        section.entries = grown;
        section.end = grown + used;
        section.capacity = static_cast<int32_t>(capacity);
    }
    std::memcpy(section.end, entry.data(), entry.size());
    section.end += entry.size();
    return 0;
}

// Reads logical lines until the source ends, sending headers to enterSection and entries to
// appendEntry. A null path means text in memory.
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
        // A line that cannot be parsed for lack of memory is logged and left out, and the load
        // continues.
        try {
            parsed = preprocessLine(line);
        } catch (const std::bad_alloc&) {
            lprintf3("KVConfig.preprocess_line(): out of memory, cannot allocate %d bytes\n",
                     static_cast<int>(line.size() + 1));
            continue;
        }
        // Lines that are neither header nor entry keep this 0 and are ignored.
        int result = 0;
        if (parsed.kind == ParsedLine::Header) {
            result = enterSection(data, parsed.text, report);
        } else if (parsed.kind == ParsedLine::Entry) {
            result = appendEntry(*data.currentSection, parsed.text, report);
        }
        // The first failure ends the load. What was stored so far stays in the handle, and the
        // state is not set to loaded.
        if (result != 0) {
            return result;
        }
    }
    // Loading moved this pointer along with the headers; lookups start out in the global section
    // again, not in the last one read.
    data.currentSection = data.firstSection;
    data.state = kConfigLoaded;
    return 0;
}

// Reads past a UTF-8 byte-order mark and refuses UTF-16 text: 0 to go on
// reading, 1 for a file too short to hold anything, -2 for UTF-16.
int checkByteOrderMark(FILE* file)
{
    unsigned char mark[3];
    // Fewer than three bytes count as an empty file, whatever they are.
    if (std::fread(mark, 1, sizeof mark, file) < sizeof mark) {
        return 1;
    }
    if ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF)) {
        lprintf2("%s(): cannot read Unicode cfg-file\n", "cfg_intinit");
        return -2;
    }
    // Not seeking back is what skips the mark: reading continues at byte 3. Without a mark, the
    // three bytes belong to the text and the seek below makes them readable again.
    if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        lprintf3("%s(): UTF8 cfg-file may cause incorrect settings\n", "cfg_intinit");
    } else if (std::fseek(file, 0, SEEK_SET) != 0) {
        const int error = errno;
        lprintf2("%s(): cannot reset fpos to 0, %d, %s\n", "cfg_intinit", error, std::strerror(error));
    }
    return 0;
}

int loadFile(ConfigData& data, FILE* file, const char* path)
{
    const int mark = checkByteOrderMark(file);
    // Such a file never reaches loadLines, so the state is set here: the handle counts as loaded
    // and has no entries.
    if (mark == 1) {
        data.state = kConfigLoaded;
        return 0;
    }
    if (mark != 0) {
        return mark;
    }
    FileLineSource source(file);
    return loadLines(data, source, path);
}

}  // namespace

}  // namespace utility

// Creates the handle first, then opens and reads the file into it. A failed open therefore still
// leaves an empty handle for the caller to free.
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
    // The file is closed here for every result of the load, including a refused mark or a failed
    // line.
    std::fclose(file);
    return result;
}

extern "C" int cfg_initmem(ConfigData** handle, const char* text)
{
    if (handle == nullptr || text == nullptr) {
        return -2;
    }
    const int created = utility::createHandle(handle, utility::LoadReport(nullptr));
    if (created != 0) {
        return created;
    }
    // The source reads from the caller's text, which must stay unchanged until loadLines returns.
    utility::MemoryLineSource source(text);
    return utility::loadLines(**handle, source, nullptr);
}

extern "C" int cfg_initstr(ConfigData** handle, const char* text)
{
    const int result = cfg_initmem(handle, text);
    if (result != 0) {
        // A load that stops midway leaves its handle in place; this releases it along with the
        // sections already read.
        cfg_free(handle);
    }
    return result;
}

extern "C" int cfg_init(ConfigData** handle, const char* name)
{
    char path[260];
    // Returns before the handle is touched, so the caller's pointer keeps its old value when no
    // file is found.
    if (cfg_findfile(name, path, sizeof path) != 0) {
        return -3;
    }
    lprintf4("KVConfig.cfg_init() - loading %s (%s)\n", name, path);
    // With report set to 1, a file that was found but cannot be opened is logged and gives -2, not
    // -3.
    const int result = cfg_intinit(handle, path, 1);
    if (result != 0) {
        cfg_free(handle);
    }
    return result;
}

// Walks the section list, releasing each entry block and then its section, and frees the handle
// last because the list starts in it.
extern "C" int cfg_free(ConfigData** handle)
{
    if (handle == nullptr || *handle == nullptr) {
        return 0;
    }
    utility::ConfigSection* section = (*handle)->firstSection;
    while (section != nullptr) {
        // Read before the section is released, since the link is stored inside it.
        utility::ConfigSection* next = section->next;
        _FreeMem(&section->entries);
        _FreeMem(&section);
        section = next;
    }
    _FreeMem(handle);
    return 0;
}
