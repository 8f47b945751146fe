// Opening the log file.
#include "utility/log_state.h"
#include "utility/lprintf.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/checked_file.h"
#include "platform/files/trusted_file.h"
#include "platform/services/event_log.h"

namespace {

constexpr size_t kPathLimit = 260;

void setErrorText(char** errorText, const char* text)
{
    if (errorText != nullptr) {
        *errorText = strdup(text);
    }
}

// A log file that is refused rather than missing: said once in the event
// log too, as the process goes on without it.
const char* refusalReason(long error)
{
    switch (error) {
    case ELOOP:
        return "it is a symbolic link";
    case ENODEV:
    case EISDIR:
        return "it is not a regular file";
    case EPERM:
        return "another user made it or may write to it, or it has another name";
    default:
        return nullptr;
    }
}

// Said once in the event log (and syslog) as the process goes on.
void reportWarning(const std::string& text)
{
    const char* source = std::getenv("HARVOX_SERVICE_NAME");
    harvox::platform::EventSource* events =
        harvox::platform::registerEventSource(source != nullptr ? source : program_invocation_short_name);
    const char* strings[] = {text.c_str()};
    harvox::platform::reportEvent(events, harvox::platform::kEventWarning, 0, 0, strings, 1);
    harvox::platform::deregisterEventSource(events);
}

}  // namespace

namespace utility {

// The file may lie in a shared temporary folder while the process runs as
// root: opened as checked_file.h opens log files (never through a link,
// never waiting for another user's FIFO), and a new file is readable by its
// owner only.
int openLogFileAt(int folder, const char* name)
{
    return harvox::platform::openLogFileAt(folder, name, 0600);
}

void reportLogFileFailure(const char* path, long error)
{
    std::fprintf(stderr, "lprintf.CreateDebugFH(): cannot create %s, rc = %ld, 0x%lx\n", path, error,
                 static_cast<unsigned long>(error));
    const char* reason = refusalReason(error);
    if (reason != nullptr) {
        reportWarning(std::string("the log file ") + path + " is not used: " + reason);
    }
}

bool replaceRefusedLogFile(int folder, const char* name, const char* path, long error)
{
    const char* reason = refusalReason(error);
    if (reason == nullptr) {
        return false;
    }
    reportWarning(std::string("the log file found at ") + path + " is not used: " + reason +
                  "; a new file takes its name");
    harvox::platform::NewFile file;
    file.mode = 0600;
    return harvox::platform::placeNewFile(folder, name, file, true) == 0;
}

}  // namespace utility

extern "C" int CreateDebugFH(const char* path, char** errorText)
{
    if (path == nullptr || path[0] == '\0' || std::strlen(path) > kPathLimit) {
        std::fprintf(stderr, "lprintf.CreateDebugFH(): cannot recode pathname\n");
        setErrorText(errorText, "cannot recode pathname");
        return -1;
    }
    const int fd = harvox::platform::openLogFile(path, 0600);
    if (fd < 0) {
        const long error = errno;
        utility::reportLogFileFailure(path, error);
        char text[64];
        std::snprintf(text, sizeof text, "cannot create file, error %ld", error);
        setErrorText(errorText, text);
    }
    return fd;
}
