#pragma once
// A path the simulator made (the USB socket, the link to the pty): removed
// at the end only while it still names what was made there. A simulator
// started since on the same path has replaced it with its own, which the
// first one's end must leave alone.
#include <string>

namespace harvox::padsim {

class OwnedPath {
public:
    OwnedPath() = default;
    ~OwnedPath() { release(); }
    OwnedPath(const OwnedPath&) = delete;
    OwnedPath& operator=(const OwnedPath&) = delete;

    // Takes hold of the file that path names now, just after it was made
    // there (nothing when it names none: there is nothing to remove then).
    void claim(const std::string& path);
    // Removes the path if it still names the claimed file, and lets go.
    void release();

private:
    std::string mPath;
    // The claimed file itself, held open: its inode number is not given to
    // a file made after it while it is held, so that the number tells it
    // apart from whatever replaced it.
    int mFile = -1;
};

}  // namespace harvox::padsim
