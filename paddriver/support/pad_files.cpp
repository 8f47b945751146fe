#include "paddriver/support/pad_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utility/config/config_file.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

namespace {

constexpr int kPathSize = 260;
constexpr size_t kReadBlock = 40000;
constexpr int kZeroWriteTries = 3;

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
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        lprintf3("PadUtils.%s(%s): cannot open, rc = %d, %s\n", "writefile", name, error, std::strerror(error));
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    int done = 0;
    int zeroWrites = 0;
    while (done < length) {
        const ssize_t written = write(fd, bytes + done, static_cast<size_t>(length - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            lprintf3("PadUtils.%s(%s): cannot write, rc = %d, %s\n", "writefile", name, error, std::strerror(error));
            break;
        }
        if (written == 0) {
            lprintf3("PadUtils.%s(%s): write - rc = 0 ??\n", "writefile", name);
            if (++zeroWrites >= kZeroWriteTries)
                break;  // a device that takes nothing would loop for ever
            continue;
        }
        done += static_cast<int>(written);
    }
    return close(fd);
}
