/*
 * Creates a folder path one prefix at a time, parents first, because mkdir makes only the last
 * component.
 */
#include "platform/files/folder.h"

#include <errno.h>
#include <sys/stat.h>

namespace harvox::platform {

int makeFolders(const std::string& path, mode_t mode)
{
    // "/a/b" gives "/a", then "/a/b"; starting at 1 skips the root slash.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}

}  // namespace harvox::platform
