/*
 * Turns each text into a single write; the destination is looked up and opened anew on every call,
 * so no descriptor is kept between calls.
 */
#include "platform/files/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/checked_file.h"

namespace harvox::platform {

void outputDebugString(const char* text)
{
    // A null text is treated as an empty one and gives a blank line.
    std::string line = text != nullptr ? text : "";
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    const char* path = std::getenv("HARVOX_DEBUG_OUTPUT");
    int descriptor = STDERR_FILENO;
    if (path != nullptr && *path != '\0') {
        descriptor = openLogFile(path, 0600);
        // A log file that is refused or fails to open must not silence the output.
        if (descriptor < 0) {
            descriptor = STDERR_FILENO;
        }
    }
    // O_APPEND and one write per line keep the lines of several threads whole.
    const ssize_t ignored = write(descriptor, line.data(), line.size());
    (void)ignored;
    if (descriptor != STDERR_FILENO) {
        close(descriptor);
    }
}

}  // namespace harvox::platform
