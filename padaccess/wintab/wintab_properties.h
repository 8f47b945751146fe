#pragma once
// What a plain Wintab driver does not say about its tablet: the kind of
// device, looked up by the tablet's physical size in millimetres. Rows built
// in (Wacom, MotionTouch, Desko) and rows an administrator adds in the
// "[WINTABPROPS]" section of "Tablet.ini" as "WTDevice_<n> = width; height;
// sample rate; resolution; device id; LCD value; name".
#include <string>
#include <vector>

#include "utility/config/kvconfig.h"

namespace harvox::padaccess {

struct WintabProperties {
    int width = 0, height = 0;  // mm
    int sampleRate = -1;        // Hz, -1 when not given
    int resolution = -1;        // dpi, -1 when not given
    int driver = 1;
    int device = 0;
    int lcd = 0;  // 0 or 1 no display, 2 full-screen pen display
    std::string name;

    std::string toString() const;
};

using WintabPropertyTable = std::vector<WintabProperties>;

// The four tables in search order: Wacom, MotionTouch, Desko, file.
struct WintabPropertyTables {
    WintabPropertyTable tables[4];
    bool find(int width, int height, WintabProperties* row) const;
};

// Builds the tables from the built-in rows and, with a reader whose section
// "WINTABPROPS" is selected, the file's rows (null: none).
WintabPropertyTables buildWintabProperties(ConfigData* section);

// Builds the process's tables once, from "Tablet.ini" when it has the section.
void initWintabProperties();
bool findWintabProperties(int width, int height, WintabProperties* row);
bool searchPropTbl(int width, int height, const WintabPropertyTable& table, WintabProperties* row);
bool isTabletPCDisplay(const WintabProperties& row);

// The Plug and Play id of Wintab32's tablet: without a buffer the size the
// caller provides (255; 0 without the module or its WTInfoA); with a buffer
// of 256 bytes the id's length, 0 when it is longer than that or missing.
int retrieveWintabPNPID(char* buffer);

}  // namespace harvox::padaccess
