// Finding and opening configuration files.
#include "utility/config/config_file.h"

#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/files/trusted_file.h"

namespace utility {

namespace {

// The folders of the user, in the order they are tried; HOME is Linux's own.
const char* const kUserFolderVariables[] = {"USERPROFILE", "HOMEPATH", "ALLUSERSPROFILE", "APPDATA", "HOME"};
const char kVendorFolder[] = "QUORVEL";
const size_t kVendorNameLimit = 259;

// The system's folders, tried last (only when PATH is set).
struct SystemFolder {
    // The environment variable is asked first; the fallback serves when it is unset or empty.
    const char* variable;
    const char* fallback;
};
const SystemFolder kSystemFolders[] = {{"HARVOX_SYSTEM_DIR", "/etc/harvox3"}, {"HARVOX_WINDOWS_DIR", "/etc"}};

// Logs why a file was refused, once per path and process: the search looks
// at the same places again and again.
void reportRefusal(const char* path, int error)
{
    std::string why;
    if (error == ENODEV) {
        why = "not a regular file";
    } else if (error == EFBIG) {
        why = "larger than " + std::to_string(kSettingFileLimit) + " bytes";
    } else if (error == EPERM) {
        why = "not trusted: it or a folder above it belongs to another user, or others may write it";
    } else {
        // Other errors, such as a file that does not exist, are ordinary during a search and are
        // not logged.
        return;
    }
    static std::mutex lock;
    static std::set<std::string> reported;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Only the path is remembered, so a later refusal of the same path for another reason
        // stays silent too. The lock is released before the message is written.
        if (!reported.insert(path).second) {
            return;
        }
    }
    lprintf1("KVConfig.openConfigFile(%s): refused, %s\n", path, why.c_str());
}

std::string programFolder()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::string();
    }
    std::string path(buffer, static_cast<size_t>(length));
    // Keeps the final slash: "/opt/app/tool" gives "/opt/app/", to which a name can be appended
    // directly.
    return path.substr(0, path.rfind('/') + 1);
}

std::string joined(const std::string& folder, const std::string& name)
{
    const bool hasSeparator = !folder.empty() && folder.back() == '/';
    return folder + (hasSeparator ? "" : "/") + name;
}

// Tries the candidates in turn; the first that opens is the result.
class FileSearch {
public:
    FileSearch(char* result, size_t size) : result_(result), size_(size) {}

    // A candidate counts only if openConfigFile accepts it, so a missing or refused file lets the
    // search go on to the next place. The result buffer is written on success only.
    bool tryPath(const std::string& path)
    {
        // The size includes the terminating zero. A path that does not fit is passed over without
        // ending the search.
        if (path.size() >= size_) {
            return false;
        }
        FILE* file = openConfigFile(path.c_str());
        if (file == nullptr) {
            return false;
        }
        std::fclose(file);
        std::memcpy(result_, path.c_str(), path.size() + 1);
        return true;
    }

    bool tryUserFolders(const std::string& name)
    {
        // The limit covers the subfolder, the slash and the name, not the folder before them: with
        // the 7 letters of the subfolder, names of up to 251 characters fit. Longer ones are tried
        // only in the user folder itself.
        const bool vendorNameFits = std::strlen(kVendorFolder) + 1 + name.size() <= kVendorNameLimit;
        for (const char* variable : kUserFolderVariables) {
            const char* folder = std::getenv(variable);
            if (folder == nullptr) {
                continue;
            }
            // Within each user folder the vendor's subfolder takes precedence over the folder
            // itself.
            if ((vendorNameFits && tryPath(joined(folder, std::string(kVendorFolder) + "/" + name))) ||
                tryPath(joined(folder, name))) {
                return true;
            }
        }
        return false;
    }

    bool tryPathFolders(const std::string& name, const char* pathVariable)
    {
        const std::string folders(pathVariable);
        size_t begin = 0;
        // Empty entries are skipped, not taken as the current folder. For "/bin::/usr/bin" the
        // ranges are 0 to 4, the empty 5 to 5, and 6 to 14; begin then becomes 15, past the length
        // 14, and the loop ends.
        while (begin <= folders.size()) {
            size_t end = folders.find(':', begin);
            end = end == std::string::npos ? folders.size() : end;
            if (end > begin && tryPath(joined(folders.substr(begin, end - begin), name))) {
                return true;
            }
            begin = end + 1;
        }
        return false;
    }

    bool trySystemFolders(const std::string& name)
    {
        for (const SystemFolder& system : kSystemFolders) {
            const char* configured = std::getenv(system.variable);
            std::string folder = configured != nullptr && configured[0] != '\0' ? configured : system.fallback;
            if (!folder.empty() && folder.back() == '/') {
                // The slash is added again below; a folder of just "/" becomes empty here and
                // gives "/name".
                folder.pop_back();
            }
            if (tryPath(folder + "/" + name)) {
                return true;
            }
        }
        return false;
    }

private:
    char* result_;
    size_t size_;
};

// The order decides which of several files of one name wins: the current folder, the program's
// folder, the user's folders, those of PATH, then the system's. An absolute name is tried as it
// stands and nowhere else.
bool findFile(const std::string& name, FileSearch& search)
{
    if (name[0] == '/') {
        return search.tryPath(name);
    }
    if (search.tryPath(name)) {
        return true;
    }
    const std::string own = programFolder();
    if (!own.empty() && search.tryPath(own + name)) {
        return true;
    }
    if (search.tryUserFolders(name)) {
        return true;
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    return search.tryPathFolders(name, path) || search.trySystemFolders(name);
}

}  // namespace

FILE* openConfigFile(const char* path)
{
    const int descriptor = harvox::platform::openSettingFile(path, kSettingFileLimit);
    if (descriptor < 0) {
        // errno is saved first because building and logging the message may change it, and callers
        // are to see the reason of the failed open.
        const int error = errno;
        reportRefusal(path, error);
        errno = error;
        return nullptr;
    }
    FILE* file = fdopen(descriptor, "r");
    if (file == nullptr) {
        const int error = errno;
        // On success the stream owns the descriptor and fclose closes it; when fdopen fails, it
        // must be closed here.
        close(descriptor);
        errno = error;
    }
    return file;
}

}  // namespace utility

extern "C" int cfg_findfile(const char* name, char* path, int size)
{
    if (name == nullptr || path == nullptr || size <= 0) {
        return -1;
    }
    // Checks the bare name only: "Tablet.ini" needs a size of at least 11. Candidates with a
    // folder in front are measured again in tryPath.
    if (std::strlen(name) + 1 > static_cast<size_t>(size)) {
        lprintf2("KVConfig.cfg_findfile(%s): too long\n", name);
        return -1;
    }
    if (name[0] == '\0') {
        return -1;
    }
    try {
        utility::FileSearch search(path, static_cast<size_t>(size));
        return utility::findFile(name, search) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        // The strings built during the search may run out of memory; that is reported as not
        // found, so the exception does not reach callers of this C function.
        return -1;
    }
}
