/*
 * Finds out what kind of tablet is attached from its width and height in millimetres, and reads
 * its Plug and Play id straight from Wintab32. Built-in rows and rows from the configuration file
 * are merged into one set of tables shared by the process. The first lookup through
 * findWintabProperties builds that set; later lookups only read it. Built-in rows come first and
 * the file can only add sizes they lack, so a size has at most one row from the file and never one
 * that replaces a built-in row.
 */
#include "padaccess/wintab/wintab_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "paddriver/abi/wintab_abi.h"
#include "utility/kvprocess.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

const char kInit[] = "initWintabProperties";

// Columns follow WintabProperties: width, height, sample rate, resolution, driver, device, lcd,
// name. Sizes are compared exactly and never turned, which is why the DTU models stand here twice,
// once for each orientation.
const WintabProperties kWacom[] = {
    {271, 204, -1, 1200, 1, 5, 2, "Wacom PL400"},
    {314, 238, -1, 1200, 1, 5, 2, "Wacom PL510"},
    {307, 230, -1, 1200, 1, 5, 2, "Wacom PL550"},
    {435, 327, -1, 1200, 1, 5, 2, "Wacom Cintiq 21UX"},
    {265, 167, -1, 1200, 1, 5, 2, "Wacom Cintiq 12WX"},
    {342, 275, -1, 1200, 1, 5, 2, "Wacom PL 720"},
    {220, 139, -1, 1200, 1, 5, 2, "Wacom DTU-1031"},
    {139, 220, -1, 1200, 1, 5, 2, "Wacom DTU-1031"},
    {226, 129, -1, 1200, 1, 5, 2, "Wacom DTU-1031X"},
    {129, 226, -1, 1200, 1, 5, 2, "Wacom DTU-1031X"},
    {236, 134, -1, 1200, 1, 5, 2, "Wacom DTU-1141"},
    {134, 236, -1, 1200, 1, 5, 2, "Wacom DTU-1141"},
    {346, 195, -1, 1200, 1, 5, 2, "Wacom DTU-1631"},
    {195, 346, -1, 1200, 1, 5, 2, "Wacom DTU-1631"},
    {126, 96, 200, 1200, 1, 1, 0, "Wacom Intuos"},
    {127, 92, -1, 1200, 1, 3, 0, "Wacom Volito"},
    {129, 94, -1, 1200, 1, 3, 0, "Wacom Graphire"},
    {81, 57, -1, 1200, 1, 9, 0, "Wacom Penpartner"},
    {147, 92, -1, 1200, 1, 23, 0, "Wacom Bamboo"},
    {147, 91, -1, 1200, 1, 23, 0, "Wacom Bamboo"},
    {128, 93, -1, 1200, 1, 23, 0, "Wacom Bamboo One"},
    {216, 135, -1, 1200, 1, 23, 0, "Wacom Bamboo Fun CTE-650"},
    {208, 150, -1, 1200, 1, 3, 0, "Wacom Graphire 3"},
    {157, 98, 200, 1200, 1, 1, 0, "Wacom Intuos 3, A6 W"},
    {487, 304, 200, 1200, 1, 1, 0, "Wacom Intuos 3, PTZ 1231W"},
    {304, 228, 200, 1200, 1, 1, 0, "Wacom Intuos 3, PTZ 930"},
    {203, 152, 200, 1200, 1, 1, 0, "Wacom Intuos 3, PTZ 630, A5"},
    {304, 304, 200, 1200, 1, 1, 0, "Wacom Intuos 3, PTZ 1230"},
    {223, 139, 200, 1200, 1, 1, 0, "Wacom Intuos 4, PTK 640"},
    {325, 203, 200, 1200, 1, 1, 0, "Wacom Intuos 4, PTK 840"},
};

const WintabProperties kMotionTouch[] = {
    {82, 63, -1, -1, 1, 13, 1, "MotionTouch Digitizer LCD"},
    {579, 637, -1, -1, 1, 14, 1, "MotionTouch Digitizer non LCD"},
};

const WintabProperties kDesko[] = {{212, 159, -1, 1200, 1, 5, 2, "Desko SP 500"}};

// The rows of the file's keys WTDevice_0, WTDevice_1, ... up to the first
// missing one; keys with fewer than seven values are passed over.
std::vector<WintabProperties> readFileRows(ConfigData* section)
{
    std::vector<WintabProperties> rows;
    for (int n = 0;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "WTDevice_%d", n);
        int values[6];
        // The slots must be set again for each key, because the getlist call of the pass before
        // has written its results into them.
        for (int& v : values) {
            v = 4;  // typed as integers
        }
        char* name = reinterpret_cast<char*>(8);
        const int read = getlist(section, key, 7, &values[0], &values[1], &values[2], &values[3], &values[4],
                                 &values[5], &name);
        if (read <= 0) {
            cfg_freestr(name);
            break;
        }
        if (read == 7) {
            // The file has no driver column: driver is fixed at 1, and the fifth and sixth values
            // become device and lcd. "200; 100; -1; 1200; 5; 2; X" gives device 5 and lcd 2. The
            // row copies the name into its own string, so the reader's text can be freed right
            // after.
            rows.push_back({values[0], values[1], values[2], values[3], 1, values[4], values[5], name});
        }
        cfg_freestr(name);
    }
    return rows;
}

// Empty until initWintabProperties has filled it; code that reads the tables has to go through
// that call first, as findWintabProperties does.
WintabPropertyTables& processTables()
{
    static WintabPropertyTables tables;
    return tables;
}

}  // namespace

std::string WintabProperties::toString() const
{
    char text[512];
    int at = std::snprintf(text, sizeof text, "WintabProperties: Name: %s, Width: %d[mm], Height %d[mm], ",
                           name.c_str(), width, height);
    // snprintf returns the length the text would have had, so after a cut "at" can lie beyond the
    // buffer. The check keeps the remaining size from wrapping around; a very long name simply
    // loses the fields behind it.
    const auto append = [&](const char* format, int value) {
        if (at >= 0 && static_cast<size_t>(at) < sizeof text) {
            at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), format, value);
        }
    };
    if (sampleRate > 0) {
        append("Samplerate: %d, ", sampleRate);
    }
    if (resolution > 0) {
        append("Resolution: %d, ", resolution);
    }
    if (at >= 0 && static_cast<size_t>(at) < sizeof text) {
        std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "Driver: %d, Device: %d, Lcd: %d", driver,
                      device, lcd);
    }
    return text;
}

// The first row with exactly this width and height wins; a tablet reported one millimetre off is
// not found. The row passed in stays untouched when nothing matches, so callers must look at the
// result first.
bool searchPropTbl(int width, int height, const WintabPropertyTable& table, WintabProperties* row)
{
    for (const WintabProperties& candidate : table) {
        if (candidate.width == width && candidate.height == height) {
            *row = candidate;
            lprintf5("Nimbet.%s(): Tablet size %d * %d, %s size %d *%d\n", "searchPropTbl", width, height,
                     candidate.name.c_str(), candidate.width, candidate.height);
            return true;
        }
    }
    return false;
}

bool WintabPropertyTables::find(int width, int height, WintabProperties* row) const
{
    for (const WintabPropertyTable& table : tables) {
        if (searchPropTbl(width, height, table, row)) {
            return true;
        }
    }
    return false;
}

WintabPropertyTables buildWintabProperties(ConfigData* section)
{
    WintabPropertyTables built;
    built.tables[0].assign(std::begin(kWacom), std::end(kWacom));
    built.tables[1].assign(std::begin(kMotionTouch), std::end(kMotionTouch));
    built.tables[2].assign(std::begin(kDesko), std::end(kDesko));
    if (section == nullptr) {
        return built;
    }
    for (const WintabProperties& row : readFileRows(section)) {
        if (row.width <= 0 || row.height <= 0) {
            lprintf2("%s(): found ill formed WintabDevice in ini-file: %s\n", kInit, row.toString().c_str());
            continue;
        }
        WintabProperties existing;
        // The search covers the file's own table too, so of two file rows with the same size only
        // the first is kept, and a file row with a built-in size is dropped without a log line.
        if (!built.find(row.width, row.height, &existing)) {
            lprintf4("%s(): adding WintabDevice from ini-file: %s\n", kInit, row.toString().c_str());
            built.tables[3].push_back(row);
        }
    }
    return built;
}

void initWintabProperties()
{
    static std::once_flag once;
    // call_once lets concurrent first callers wait until the tables are complete; nothing here
    // writes them afterwards, so lookups need no lock. If the file or its section cannot be
    // opened, the built-in rows still serve.
    std::call_once(once, [] {
        ConfigData* file = nullptr;
        if (cfg_init(&file, "Tablet.ini") == 0 && cfg_setsection(file, "WINTABPROPS") == 0) {
            processTables() = buildWintabProperties(file);
        } else {
            processTables() = buildWintabProperties(nullptr);
        }
        // The file can be released here because the rows hold their own copies of the names.
        cfg_free(&file);
    });
}

bool findWintabProperties(int width, int height, WintabProperties* row)
{
    initWintabProperties();
    return processTables().find(width, height, row);
}

bool isTabletPCDisplay(const WintabProperties& row)
{
    // A substring test, so "DTU-1031" also covers the DTU-1031X rows, and file rows whose names
    // contain one of these models count as well.
    for (const char* model : {"DTU-1031", "DTU-1631", "DTU-1141"}) {
        if (row.name.find(model) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int retrieveWintabPNPID(char* buffer)
{
    static const char kName[] = "retrieveWintabPNPID";
    // One load of Wintab32 for the process, never given back.
    static const KVModule wintab32 = [] {
        KVModule module = LoadDynamicModule("Wintab32");
        lprintf5("%s(): m_hWintab32(%p)\n", "WintabDllHandler::WintabDllHandler", module);
        return module;
    }();
    if (wintab32 == nullptr) {
        return 0;
    }
    const auto info = reinterpret_cast<HX_WTInfoA>(GetDynamicProcAdress(wintab32, "WTInfoA", nullptr));
    if (info == nullptr) {
        return 0;
    }
    // Checked after the module and WTInfoA, so the 255 also tells the caller that an id can be
    // asked for at all.
    if (buffer == nullptr) {
        return 255;
    }
    // Asked for its size first: the caller's buffer holds 256 bytes.
    const int size = info(HX_WTI_PNP, HX_DVC_PNPID, nullptr);
    if (size <= 0 || size > 256) {
        return 0;
    }
    const int result = info(HX_WTI_PNP, HX_DVC_PNPID, buffer);
    if (result > 0) {
        // The printed length is bounded by both answers, because the id need not end with a zero
        // byte.
        lprintf5("%s(): retrieved PnP ID through Wintab: %.*s\n", kName, std::min(result, size), buffer);
    }
    return result;
}

}  // namespace harvox::padaccess
