// Operating-system helpers: sleeping, free memory, detached threads, the
// module-load texts and the small file and text helpers of the log.
#include "utility/kvprocess.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/modules/dynamic_module.h"
#include "platform/threads/thread.h"
#include "platform/text/utf8_codec.h"
#include "utility/log_state.h"

namespace {

// The program path is cut at 259 characters, and a module path of 260 or more is treated as
// unknown.
constexpr size_t kPathSize = 260;
constexpr size_t kStripCopySize = 272;  // at most 271 characters

// Carries a function and its argument through the single pointer a thread entry receives.
// BeginThread allocates it as a tracked block, and the started thread owns it from then on.
struct ThreadStart {
    void (*function)(void*);
    void* argument;
};

void threadEntry(void* raw)
{
    if (raw == nullptr)
        return;
    ThreadStart* start = static_cast<ThreadStart*>(raw);
    if (start->function != nullptr)
        start->function(start->argument);
    // Freed on the new thread, after the function has returned. The argument stays the caller's
    // business.
    _FreeMem(&start);
}

// The program's path, or an empty text.
std::string programPath()
{
    char path[kPathSize];
    // readlink adds no terminator and returns -1 on failure, so the text is built from the length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string strippedName(const std::string& path)
{
    char copy[kStripCopySize];
    std::strncpy(copy, path.c_str(), sizeof copy - 1);
    // strncpy leaves a longer path without a terminator, so the last byte is set by hand.
    copy[sizeof copy - 1] = '\0';
    StripPathAndExtension(copy);
    return copy;
}

// The length comes back even when the buffer is null and nothing is copied. A buffer must hold the
// text and its terminator.
int copyText(char* buffer, const std::string& text)
{
    if (buffer != nullptr)
        std::strcpy(buffer, text.c_str());
    return static_cast<int>(text.size());
}

}  // namespace

extern "C" void SleepMs(unsigned milliseconds)
{
    harvox::platform::sleepMilliseconds(milliseconds);
}

extern "C" uint32_t GetFreeMemory(void)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
    const uint64_t unit = info.mem_unit;
    // Each product keeps its low 32 bits: 5 GiB of free memory and no swap give 1073741824.
    return static_cast<uint32_t>(info.freeram * unit) + static_cast<uint32_t>(info.freeswap * unit);
}

extern "C" int32_t BeginThread(void (*function)(void*), void* argument)
{
    ThreadStart* start = nullptr;
    if (MallocMemBlock(&start, sizeof *start) != 0)
        return -1;
    start->function = function;
    start->argument = argument;
    harvox::platform::NativeThread* thread = harvox::platform::startThread(threadEntry, start, 0);
    if (thread == nullptr) {
        // No thread runs threadEntry in this case, so the block has to be freed here.
        _FreeMem(&start);
        return -1;
    }
    // The id is read while the thread object is still held, before releaseThread gives it up.
    const uint32_t id = harvox::platform::threadId(thread);
    harvox::platform::releaseThread(thread);
    return static_cast<int32_t>(id);
}

extern "C" int GetModuleLoadText(KVModule module, char* loadText, char* nameText)
{
    const std::string program = programPath();
    if (module == nullptr) {
        // With both buffers null the bare path length is returned, without "Load ". For the
        // program "/opt/app/run" that is 12, against 17 for the load text and 3 for the name
        // "run".
        if (loadText == nullptr && nameText == nullptr)
            return static_cast<int>(program.size());
        int count = copyText(loadText, "Load " + program);
        if (nameText != nullptr)
            count = copyText(nameText, strippedName(program));
        return count;
    }
    std::string modulePath;
    // A path that cannot be found or is too long becomes empty, and the texts are still built.
    if (!platform::loadedModulePath(module, &modulePath) || modulePath.size() >= kPathSize)
        modulePath.clear();
    if (loadText == nullptr && nameText == nullptr)
        return static_cast<int>(modulePath.size());
    int count = 0;
    if (program.empty()) {
        count = copyText(loadText, "Load " + modulePath);
        if (nameText != nullptr)
            count = copyText(nameText, strippedName(modulePath));
    } else {
        count = copyText(loadText, "Load " + modulePath + " from " + program);
        // For "/opt/app/run" and "/opt/lib/Tolvane.so" the name is "run.Tolvane".
        if (nameText != nullptr)
            count = copyText(nameText, strippedName(program) + "." + strippedName(modulePath));
    }
    return count;
}

extern "C" char* StripPathAndExtension(char* path)
{
    if (path == nullptr)
        return nullptr;
    // Paths longer than 271 characters are cut before the search for slash and dot.
    char copy[kStripCopySize];
    std::strncpy(copy, path, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    const char* slash = std::strrchr(copy, '/');
    char* name = const_cast<char*>(slash != nullptr ? slash + 1 : copy);
    // Searched after the last slash only, so that "/opt/app.d/run" gives "run" and not a text cut
    // in the folder.
    char* dot = std::strrchr(name, '.');
    if (dot != nullptr)
        *dot = '\0';
    // The name is never longer than the path it came from, so it fits; the extra byte moves the
    // terminator.
    std::memmove(path, name, std::strlen(name) + 1);
    return path;
}

extern "C" int Utf8ToWide(const char* text, char16_t* buffer, int capacity)
{
    if (text == nullptr || buffer == nullptr || capacity <= 0)
        return 0;
    const size_t size = std::strlen(text);
    int count = 0;
    size_t position = 0;
    while (position < size) {
        char32_t c = 0xFFFD;  // what a malformed sequence becomes
        // Steps on after a failed decode, so that the loop cannot stay at the same byte.
        if (!harvox::platform::decodeUtf8(text, size, &position, &c))
            ++position;
        const int units = c > 0xFFFF ? 2 : 1;
        // Checked before either unit is written, so a pair is never split. Units stored earlier
        // stay in the buffer without a terminator when 0 is returned.
        if (count + units > capacity)
            return 0;
        if (units == 2) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its lower ten
            // bits 0x200 give 0xDE00.
            buffer[count++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            buffer[count++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            buffer[count++] = static_cast<char16_t>(c);
        }
    }
    if (count < capacity)
        buffer[count] = u'\0';
    return count;
}

extern "C" int WriteToHandle(int handle, const void* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return -1;
    const ssize_t written = write(handle, buffer, static_cast<size_t>(length));
    // A short write returns its smaller count and is not continued here. A failed one becomes 0,
    // which keeps -1 for bad arguments.
    return written < 0 ? 0 : static_cast<int>(written);
}

extern "C" int WriteToLogHandle(int handle, const void* buffer, int length)
{
    const int result = WriteToHandle(handle, buffer, length);
    if (utility::logState().flushEveryLine != 0)
        fdatasync(handle);
    return result;
}

extern "C" int AppendBackslash(char* path, int size)
{
    if (path == nullptr)
        return 0;
    const size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/')
        return static_cast<int>(length);
    // The slash and the terminator need 2 bytes more: "/tmp" fits a size of 6 but not 5. A
    // negative size is sorted out first, as the cast would make it huge.
    if (size < 0 || length + 2 > static_cast<size_t>(size))
        return static_cast<int>(length);  // no room: left as it is
    path[length] = '/';
    path[length + 1] = '\0';
    return static_cast<int>(length + 1);
}
