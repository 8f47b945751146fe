/*
 * Builds a display description from a text file of one entry a line, each a key word followed by
 * its values. readDisplay starts from the defaults, hands every line to parseLine, which fills in
 * the description directly, and works out the virtual size last, when all monitors are known. A
 * line that fails ends the reading and puts the defaults back, so no half-read description gets
 * out.
 */
#include "platform/windows/display.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace harvox::platform {

namespace {

bool parseMonitor(std::istringstream& fields, MonitorDescription* monitor)
{
    std::string primary;
    if (!(fields >> monitor->left >> monitor->top >> monitor->width >> monitor->height >> monitor->widthMm >>
          monitor->heightMm >> primary) ||
        (primary != "primary" && primary != "-")) {
        return false;
    }
    monitor->primary = primary == "primary";
    // The name is the rest of the line, so it may contain spaces. With nothing left to read it
    // stays empty and the monitor still counts.
    std::getline(fields >> std::ws, monitor->name);
    return true;
}

bool parseLine(const std::string& line, DisplayDescription* display)
{
    std::istringstream fields(line);
    std::string key;
    // An empty or blank line has no key and passes, like a comment line.
    if (!(fields >> key) || key[0] == '#') {
        return true;
    }
    // Only tried after the expected values: a further word on the line makes it invalid, as in
    // "bits 16 24".
    std::string rest;
    if (key == "screen") {
        return static_cast<bool>(fields >> display->screenWidth >> display->screenHeight) && !(fields >> rest);
    }
    if (key == "virtual") {
        return static_cast<bool>(fields >> display->virtualWidth >> display->virtualHeight) && !(fields >> rest);
    }
    if (key == "bits") {
        return static_cast<bool>(fields >> display->bitsPerPixel) && !(fields >> rest);
    }
    if (key == "tabletpc") {
        int flag = 0;
        const bool ok = static_cast<bool>(fields >> flag) && !(fields >> rest);
        display->tabletPc = flag != 0;
        return ok;
    }
    if (key == "desktop") {
        std::getline(fields >> std::ws, display->desktop);
        return true;
    }
    if (key == "monitor") {
        MonitorDescription monitor;
        if (!parseMonitor(fields, &monitor)) {
            return false;
        }
        display->monitors.push_back(monitor);
        return true;
    }
    return false;
}

// Without a "virtual" line: the box around all monitors, else the screen.
void deriveVirtualSize(DisplayDescription* display, bool explicitVirtual)
{
    if (explicitVirtual) {
        return;
    }
    if (display->monitors.empty()) {
        display->virtualWidth = display->screenWidth;
        display->virtualHeight = display->screenHeight;
        return;
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    // The first monitor sets all four edges. Starting from 0 would pull the origin into the box:
    // one monitor from 100 to 200 would come out 200 wide, not 100.
    bool first = true;
    for (const MonitorDescription& m : display->monitors) {
        if (first || m.left < left) left = m.left;
        if (first || m.top < top) top = m.top;
        if (first || m.left + m.width > right) right = m.left + m.width;
        if (first || m.top + m.height > bottom) bottom = m.top + m.height;
        first = false;
    }
    display->virtualWidth = right - left;
    display->virtualHeight = bottom - top;
}

}  // namespace

bool readDisplay(DisplayDescription* display, std::string* errorText)
{
    *display = DisplayDescription();
    const char* path = std::getenv("HARVOX_DISPLAY");
    if (path == nullptr || *path == '\0') {
        return true;
    }
    std::ifstream file(path);
    if (!file) {
        *errorText = std::string("cannot read ") + path;
        return false;
    }
    std::string line;
    bool explicitVirtual = false;
    for (int number = 1; std::getline(file, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!parseLine(line, display)) {
            *errorText = std::string(path) + ", line " + std::to_string(number) + ": cannot parse";
            *display = DisplayDescription();
            return false;
        }
        explicitVirtual = explicitVirtual || line.compare(0, 7, "virtual") == 0;
    }
    deriveVirtualSize(display, explicitVirtual);
    return true;
}

}  // namespace harvox::platform
