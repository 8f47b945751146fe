#include "platform/sessions/fork_count.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace harvox::platform {

namespace {

const char kProcessesLine[] = "\nprocesses ";
// What /proc/stat holds on a small machine; it grows with its processors
// and interrupts.
constexpr size_t kFirstSize = 4096;

}  // namespace

uint64_t forksSinceBoot()
{
    const int file = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    std::string text(kFirstSize, '\0');
    size_t length = 0;
    for (;;) {
        if (length == text.size())
            text.resize(text.size() * 2);
        const ssize_t got = read(file, &text[length], text.size() - length);
        if (got <= 0) {
            close(file);
            if (got < 0)
                return 0;
            break;
        }
        length += static_cast<size_t>(got);
    }
    const size_t at = std::string_view(text.data(), length).find(kProcessesLine);
    if (at == std::string_view::npos)
        return 0;
    // The number is followed by its line's end.
    const char* digits = text.data() + at + sizeof kProcessesLine - 1;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(digits, &end, 10);
    return end != digits && *end == '\n' ? count : 0;
}

}  // namespace harvox::platform
