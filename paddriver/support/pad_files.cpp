#include "paddriver/support/pad_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/checked_file.h"
#include "platform/files/trusted_file.h"
#include "utility/config/config_file.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

namespace {

constexpr int kPathSize = 260;
constexpr size_t kReadBlock = 40000;

}  // namespace

int readfile(const char* name, std::string& content)
{
    content.clear();
    if (name == nullptr || name[0] == '\0')
        return 0;
    char path[kPathSize];
    if (cfg_findfile(name, path, sizeof path) != 0) {
        lprintf3("%s(%s): cannot locate file\n", "readfile", name);
        return -1;
    }
    // A regular file of bounded size that the process may trust (a refusal
    // is logged by the opener).
    FILE* file = utility::openConfigFile(path);
    if (file == nullptr) {
        lprintf3("%s(%s): cannot access file\n", "readfile", path);
        return -1;
    }
    char block[kReadBlock];
    for (;;) {
        const size_t count = std::fread(block, 1, sizeof block, file);
        content.append(block, count);
        if (content.size() > size_t(utility::kSettingFileLimit)) {
            // It grew past the bound while it was read.
            lprintf3("%s(%s): cannot read file, larger than %ld bytes\n", "readfile", path, utility::kSettingFileLimit);
            std::fclose(file);
            content.clear();
            return -1;
        }
        if (count == sizeof block)
            continue;
        if (std::ferror(file) != 0) {
            lprintf3("%s(%s): cannot read file, rc %d\n", "readfile", path, std::ferror(file));
            std::fclose(file);
            content.clear();
            return -1;
        }
        break;
    }
    std::fclose(file);
    return 0;
}

int writefile(const char* name, const void* data, int length)
{
    if (length <= 0 || data == nullptr || name == nullptr || name[0] == '\0') {
        lprintf4("PadUtils.writefile(): - nothing to do\n");
        return -1;
    }
    char folder[kPathSize];
    if (GetDebugDirN(folder, sizeof folder) == nullptr || folder[0] == '\0')
        std::strcpy(folder, "./");
    char path[kPathSize];
    std::snprintf(path, sizeof path, "%s%s", folder, name);
    // The log folder may be one that others may write: the file is made
    // anew under a name of its own and renamed into place, and only over a
    // regular file that this process may trust (never a link, a FIFO or a
    // file of another user's).
    const bool checks = harvox::platform::checksSettingFiles();
    std::string base;
    const harvox::platform::Descriptor into(harvox::platform::openFolderOf(
        path, checks ? harvox::platform::FolderRule::safeLinks : harvox::platform::FolderRule::any, &base, nullptr,
        false));
    int error = into.valid() ? 0 : errno;
    struct stat found;
    if (error == 0 && fstatat(into.get(), base.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(found.st_mode) || (checks && !harvox::platform::trustedBySelf(found)))) {
        error = S_ISLNK(found.st_mode) ? ELOOP : EPERM;
    }
    if (error != 0) {
        lprintf3("PadUtils.%s(%s): cannot open, rc = %d, %s\n", "writefile", name, error, std::strerror(error));
        return -1;
    }
    harvox::platform::NewFile file;
    file.content.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    error = harvox::platform::placeNewFile(into.get(), base, file, true);
    if (error != 0) {
        lprintf3("PadUtils.%s(%s): cannot write, rc = %d, %s\n", "writefile", name, error, std::strerror(error));
        return -1;
    }
    return 0;
}
