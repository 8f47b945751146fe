// Opening the log file.
#include "utility/log_state.h"
#include "utility/lprintf.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPathLimit = 260;

void setErrorText(char** errorText, const char* text)
{
    if (errorText != nullptr) {
        *errorText = strdup(text);
    }
}

}  // namespace

namespace utility {

// The file may lie in a shared temporary folder while the process runs as
// root: a symbolic link there is never followed, and a new file is readable
// by its owner only.
int openLogFileAt(int folder, const char* name)
{
    return openat(folder, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void reportLogFileFailure(const char* path, long error)
{
    std::fprintf(stderr, "lprintf.CreateDebugFH(): cannot create %s, rc = %ld, 0x%lx\n", path, error,
                 static_cast<unsigned long>(error));
}

}  // namespace utility

extern "C" int CreateDebugFH(const char* path, char** errorText)
{
    if (path == nullptr || path[0] == '\0' || std::strlen(path) > kPathLimit) {
        std::fprintf(stderr, "lprintf.CreateDebugFH(): cannot recode pathname\n");
        setErrorText(errorText, "cannot recode pathname");
        return -1;
    }
    const int fd = utility::openLogFileAt(AT_FDCWD, path);
    if (fd < 0) {
        const long error = errno;
        utility::reportLogFileFailure(path, error);
        char text[64];
        std::snprintf(text, sizeof text, "cannot create file, error %ld", error);
        setErrorText(errorText, text);
    }
    return fd;
}
