#pragma once
// The titles of the top-level windows on this process's desktop, in place of
// window enumeration (EnumWindows with GetWindowTextW). There is no window
// system here: the titles are the lines of the UTF-8 text file that
// HARVOX_WINDOW_TITLES names, read anew on every call, so a test (or a
// desktop bridge) can show the worker the windows it wants. Lines that are
// not valid UTF-8 are skipped; a CR before the LF belongs to the line end.
#include <string>
#include <vector>

namespace harvox::platform {

// The titles as UTF-16, in file order; none when HARVOX_WINDOW_TITLES is
// unset or empty. False (enumeration failed) when the file cannot be read.
bool listWindowTitles(std::vector<std::u16string>* titles);

}  // namespace harvox::platform
