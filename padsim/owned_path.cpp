#include "padsim/owned_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harvox::padsim {

void OwnedPath::claim(const std::string& path)
{
    release();
    // O_PATH with O_NOFOLLOW holds the link itself, not what it points to.
    mFile = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (mFile >= 0) {
        mPath = path;
    }
}

void OwnedPath::release()
{
    if (mFile < 0) {
        return;
    }
    struct stat held{};
    struct stat named{};
    if (fstat(mFile, &held) == 0 && lstat(mPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
        unlink(mPath.c_str());
    }
    close(mFile);
    mFile = -1;
    mPath.clear();
}

}  // namespace harvox::padsim
