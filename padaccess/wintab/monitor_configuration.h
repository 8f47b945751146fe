#pragma once
// Which monitor of the desktop a full-screen pen display is.
#include <string>
#include <vector>

#include "padaccess/pad/tablet_information.h"

namespace harvox::padaccess {

struct MonitorSetting {
    int widthMm = 0, heightMm = 0;
    int width = 0, height = 0;
    int left = 0, top = 0;
    std::string device;
    bool primary = false;
};

// For a pen display (device id 5): finds its monitor, by the forced index
// (-1: none) or by the best match of the physical sizes, and writes that
// monitor's size and position into the record as LCD size and offset.
// False only when several monitors exist and none matches.
bool CheckFullScreenConfiguration(KVTabletCapabilities* capabilities, int monitorIndex);

// The monitors of the desktop (platform/windows/display.h), logged one by one;
// false when the desktop cannot be described.
bool enumerateMonitors(std::vector<MonitorSetting>* monitors);

}  // namespace harvox::padaccess
