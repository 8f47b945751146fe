#pragma once
// The screens and monitors of the desktop. There is no window system here:
// the file that HARVOX_DISPLAY names describes them (format in the README);
// unset, there are no monitors, the screen is 0 x 0 with 24 bits per pixel,
// no Tablet PC, and the desktop is "Default".
#include <string>
#include <vector>

namespace harvox::platform {

struct MonitorDescription {
    std::string name;
    int left = 0, top = 0;           // on the virtual desktop, pixels
    int width = 0, height = 0;       // pixels
    int widthMm = 0, heightMm = 0;   // 0 when unknown
    bool primary = false;
};

struct DisplayDescription {
    int screenWidth = 0, screenHeight = 0;    // the primary screen
    int virtualWidth = 0, virtualHeight = 0;  // all monitors together
    int bitsPerPixel = 24;
    bool tabletPc = false;
    std::string desktop = "Default";
    std::vector<MonitorDescription> monitors;
};

// Reads the description anew. False with a text naming the file and line
// when the named file cannot be read or a line does not parse.
bool readDisplay(DisplayDescription* display, std::string* errorText);

}  // namespace harvox::platform
