// How KVTabletWintab describes the pads of each driver module: the set-up
// chosen by the module's name after the Wintab answers were read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "padaccess/wintab/tablet_wintab.h"
#include "padaccess/modules/wintab_module_search.h"
#include "platform/windows/display.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

// A null text contains nothing, so the set-ups below can test a missing device text without a
// check of their own. The comparison is case-sensitive.
bool contains(const char* text, const char* part)
{
    return text != nullptr && std::strstr(text, part) != nullptr;
}

bool containsAny(const char* text, std::initializer_list<const char*> parts)
{
    for (const char* part : parts) {
        if (contains(text, part)) {
            return true;
        }
    }
    return false;
}

// A failed read is not reported: the caller gets the description as readDisplay left it.
// setupWintabDevice calls readDisplay itself because it needs to know about the failure.
platform::DisplayDescription display()
{
    platform::DisplayDescription description;
    std::string error;
    platform::readDisplay(&description, &error);
    return description;
}

}  // namespace

// Only the Wintab, Topaz and StepOver set-ups get the device text, since they tell models apart by
// it. A module with an unknown name is logged and treated as a plain Wintab driver, which may
// still end in a refused device.
void KVTabletWintab::setupDevice(const char* buffer)
{
    const std::string& modul = m_capabilities.getModulName();
    if (isModuleNamed(modul, {"wintab32"})) {
        setupWintabDevice(buffer);
    } else if (isModuleNamed(modul, {"kv_tzdrv"})) {
        setupTopazDevice(buffer);
    } else if (isModuleNamed(modul, {"kv_sodrv"})) {
        setupStepOverDevice(buffer);
    } else if (isModuleNamed(modul, {"kv_moudrv"})) {
        setupMouseDevice();
    } else if (isModuleNamed(modul, {"nimbet", "kv_hiddrv"})) {
        setupTabletPCDevice();
    } else if (isModuleNamed(modul, {"gravlin"})) {
        setupInterlinkDevice();
    } else if (isModuleNamed(modul, {"tolvane"})) {
        setupTavrineDevice();
    } else if (isModuleNamed(modul, {"kv_vmxdrv"})) {
        setupMxDevice();
    } else if (isModuleNamed(modul, {"kv_sndrv"})) {
        setupSisNetDevice();
    } else if (isModuleNamed(modul, {"kv_ingenicodrv"})) {
        setupIngenicoDevice();
    } else {
        lprintf3("%s(%s): Unknown driver modul\n", "KVTabletWintab::loadDriver", modul.c_str());
        setupWintabDevice(buffer);
    }
}

// Asks for the size first, then for the data. An answer that is empty or longer than limit returns
// false and leaves out as it was. The buffer has one zero byte to spare during the read; the
// result is cut back to the announced length and may still include the driver's own terminating
// zero.
bool KVTabletWintab::readDeviceInfo(uint32_t index, int limit, std::vector<uint8_t>* out)
{
    WintabInterface& w = *module();
    const int n = w.WTInfoA(HX_WTI_DEVICES, index, nullptr);
    if (n <= 0 || n > limit) {
        return false;
    }
    out->assign(static_cast<size_t>(n) + 1, 0);
    w.WTInfoA(HX_WTI_DEVICES, index, out->data());
    out->resize(static_cast<size_t>(n));
    return true;
}

// Writes to value only when the driver answers, so the caller's starting value serves as the
// default. The driver writes into a local of 32 bits, which keeps a failed call from touching the
// caller's variable.
bool KVTabletWintab::readDeviceInt(uint32_t index, int* value)
{
    int32_t answer = *value;
    if (module()->WTInfoA(HX_WTI_DEVICES, index, &answer) <= 0) {
        return false;
    }
    *value = answer;
    return true;
}

void KVTabletWintab::readHardwareHandleName()
{
    std::vector<uint8_t> value;
    if (readDeviceInfo(HX_DVC_PORTNAME, 259, &value)) {
        // Going through c_str() ends the name at its first zero byte, so a terminator or padding
        // in the answer does not become part of it.
        m_capabilities.setHardwareHandleName(std::string(value.begin(), value.end()).c_str());
    }
}

void KVTabletWintab::readDeviceConfiguration()
{
    WintabInterface& w = *module();
    const int n = w.WTInfoA(HX_WTI_DEVICES, HX_DVC_CONFIGURATION, nullptr);
    if (n > 0) {
        std::vector<char> text(static_cast<size_t>(n) + 1, '\0');
        // The text is taken only if the second answer has the same length as the first. The extra
        // byte of the buffer guarantees the terminating zero.
        if (w.WTInfoA(HX_WTI_DEVICES, HX_DVC_CONFIGURATION, text.data()) == n) {
            m_capabilities.setConfiguration(text.data());
        }
    }
}

// For pads with a display of their own, LCD kind 2. The width and height passed in are starting
// values handed to deviceGetLcdSize; what they hold after that call is stored.
void KVTabletWintab::describeExternalLcd(int deviceId, int width, int height)
{
    m_capabilities.setDeviceId(deviceId);
    m_capabilities.setLcdKind(2);
    deviceGetLcdSize(&width, &height);
    m_capabilities.setLcdSize(width, height);
}

// Copies a table row into the capabilities. A sample rate or resolution of -1 leaves the earlier
// value standing, such as the 1200 that setupWintabDevice sets beforehand. A row with lcd 2 is a
// pen display, so its LCD size is that of the screen. Any other lcd value, possible in a file row,
// leaves the LCD kind unchanged.
void KVTabletWintab::applyWintabProperties(const WintabProperties& row)
{
    m_capabilities.setDeviceId(row.device);
    m_capabilities.setDeviceName(row.name);
    if (row.lcd == 0 || row.lcd == 1) {
        m_capabilities.setLcdKind(1);
    } else if (row.lcd == 2) {
        const platform::DisplayDescription screen = display();
        m_capabilities.setLcdKind(3);
        m_capabilities.setLcdSize(screen.screenWidth, screen.screenHeight);
    }
    if (row.sampleRate > 0) {
        m_capabilities.setSampleRate(row.sampleRate, true);
    }
    if (row.resolution > 0) {
        m_capabilities.setResolution(row.resolution, true);
    }
    m_capabilities.setImageFormat(0);
}

// Identifies a pad behind a plain Wintab driver in three stages: by words in the device text, then
// by its physical size in the property tables, then by guesses from the system and the driver's
// answers. The order matters, as the makers named in the text return early and never reach the
// size lookup. What no stage recognises gets PAD_UNKNOWN_DEV.
void KVTabletWintab::setupWintabDevice(const char* buffer)
{
    static const char kName[] = "KVTabletWintab::setupWintabDevice";
    const char* const modul = m_capabilities.getModulName().c_str();
    int width = 0, height = 0;
    m_capabilities.getPhysicalSize(&width, &height);
    int hardware = 0;
    // Bit 0 of the Wintab hardware capabilities says that display and digitizer share one surface.
    const bool integrated = readDeviceInt(HX_DVC_HARDWARE, &hardware) && (hardware & 1) != 0;
    WintabProperties row;
    if (contains(buffer, "MotionTouch")) {
        m_capabilities.setLcdKind(1);
        // The size alone is not enough here: a row of another maker can have the same size, so the
        // name is checked too.
        if (findWintabProperties(width, height, &row) && row.name.find("MotionTouch") != std::string::npos) {
            applyWintabProperties(row);
        } else {
            m_capabilities.setDeviceId(PAD_UNKNOWN_DEV);
            m_capabilities.setDeviceName("Unknown");
        }
        return;
    }
    if (contains(buffer, "StepOver")) {
        // A StepOver pad under a plain Wintab driver is refused.
        setupStepOverDevice(buffer);
        // Must follow the set-up, which may have stored id 16 or 17.
        m_capabilities.setDeviceId(PAD_UNKNOWN_DEV);
        return;
    }
    if (containsAny(buffer, {"TAVRINE", "STU-520", "STU-500", "STU-300"})) {
        setupTavrineDevice();
        return;
    }
    if (containsAny(buffer, {"SisNet", "SSP-100"})) {
        setupSisNetDevice();
        return;
    }
    if (containsAny(buffer, {"Ingenico", "SC350"})) {
        setupIngenicoDevice();
        return;
    }
    m_capabilities.setResolution(1200, true);
    platform::DisplayDescription screen;
    std::string error;
    if (!platform::readDisplay(&screen, &error)) {
        lprintf2("%s(%s): Cannot GetUserObjectInformation\n", kName, modul);
    } else if (strncasecmp(screen.desktop.c_str(), "Default", 7) != 0) {
        // Reached when the desktop's name does not begin with "Default" in any letter case, such
        // as "Winlogon". When the display cannot be read, polling stays as it was.
        m_capabilities.setPolling(true);
    }
    const bool found = findWintabProperties(width, height, &row);
    // A row counts only if its name contains "Wacom" here or "Desko" below. A row added in the
    // file under another name is found but not applied, and the pad goes on to the guesses.
    if (found && row.name.find("Wacom") != std::string::npos) {
        // On a TabletPC these pen display models are refused, although their size was found in the
        // tables.
        if (isTabletPCDisplay(row) && isTabletPC()) {
            lprintf3("%s(): ignoring DTU-1031/DTU-1631 Wintab driver on TabletPC\n", kName);
            m_capabilities.setDeviceId(PAD_UNKNOWN_DEV);
            m_capabilities.setDeviceName("Unknown");
            return;
        }
        applyWintabProperties(row);
    } else if (found && row.name.find("Desko") != std::string::npos) {
        applyWintabProperties(row);
    } else {
        m_capabilities.setImageFormat(0);
        // Guesses from strongest to weakest: the system is a TabletPC, the digitizer is part of a
        // display, the driver's device name contains "WACOM" in capitals. The first that holds
        // decides the id.
        if (isTabletPC()) {
            setupTabletPCDevice();
            lprintf2("%s(%s, %s): assuming TabletPC\n", kName, modul, buffer);
        } else if (integrated) {
            m_capabilities.setDeviceId(5);
            lprintf2("%s(%s): assuming Wacom PL400 compatible device\n", kName, modul);
        } else if (m_capabilities.getDeviceName().find("WACOM") != std::string::npos) {
            m_capabilities.setDeviceId(1);
            lprintf2("%s(%s): assuming Wacom Intuos compatible device\n", kName, modul);
        } else {
            m_capabilities.setDeviceId(PAD_UNKNOWN_DEV);
            lprintf2("%s(%s): Refuse Unknown device (with Wintab driver '%s')\n", kName, modul,
                     m_capabilities.getDeviceName().c_str());
        }
        const int id = m_capabilities.getDeviceId();
        // Ids 10 and 5 come from the TabletPC and the integrated guess above. Both draw on the
        // screen itself and so take its colour depth; the other ids, the unknown one included, get
        // LCD kind 1.
        if (id == 10 || id == 5) {
            m_capabilities.setLcdKind(3);
            m_capabilities.setColorDepth(screen.bitsPerPixel);
        } else {
            m_capabilities.setLcdKind(1);
        }
    }
    std::vector<uint8_t> pnp;
    if (readDeviceInfo(HX_DVC_PNPID, 256, &pnp)) {
        // The id is cut at its first zero byte: an answer of 8 bytes with 7 characters and a zero
        // gives length 7. After the TabletPC guess this replaces the id that setupTabletPCDevice
        // stored with its full length of 8.
        const size_t end = std::find(pnp.begin(), pnp.end(), 0) - pnp.begin();
        m_capabilities.setFactoryId(pnp.data(), static_cast<int>(end));
    }
}

// Serves both the modules named in setupDevice and the TabletPC guess of setupWintabDevice. The
// pen works on the screen, so LCD size and colour depth are those of the display.
void KVTabletWintab::setupTabletPCDevice()
{
    const platform::DisplayDescription screen = display();
    m_capabilities.setDeviceName("TabletPC");
    m_capabilities.setDeviceId(10);
    m_capabilities.setLcdSize(screen.screenWidth, screen.screenHeight);
    m_capabilities.setLcdKind(3);
    m_capabilities.setResolution(1200, true);
    m_capabilities.setColorDepth(screen.bitsPerPixel);
    std::vector<uint8_t> pnp;
    if (readDeviceInfo(HX_DVC_PNPID, 256, &pnp)) {
        m_capabilities.setFactoryId(pnp.data(), static_cast<int>(pnp.size()));
    }
}

void KVTabletWintab::setupInterlinkDevice()
{
    // Searched from the top by substring, first hit wins, so a longer name must stand before a
    // shorter one it contains. With "ePad-ink" ahead of "ePad-ink Pro", the Pro would get id 8
    // instead of 20.
    static const struct {
        const char* name;
        int id;
        bool adjustable;
        int imageFormat;  // -1: LCD kind 1, no display
    } kModels[] = {{"ePad-ink Pro", 20, false, 2}, {"ePad-I.D. Pro", 21, true, 2}, {"ePad LS", 19, true, 2},
                   {"ePad-id", 12, false, -1},     {"ePad-ink", 8, false, 1},      {"ePad-Legacy", 6, false, -1},
                   {"ePad II", 15, true, -1},      {"", 7, false, -1}};
    m_capabilities.setResolution(300, true);
    const std::string& device = m_capabilities.getDeviceName();
    for (const auto& model : kModels) {
        if (device.find(model.name) == std::string::npos) {
            continue;
        }
        m_capabilities.setDeviceId(model.id);
        if (model.adjustable) {
            m_capabilities.setRateAdjustable(true);
        }
        // Models without a display stop here and keep the image format they had.
        if (model.imageFormat < 0) {
            m_capabilities.setLcdKind(1);
            return;
        }
        m_capabilities.setImageFormat(model.imageFormat);
        describeExternalLcd(model.id, 320, 240);
        return;
    }
}

void KVTabletWintab::setupStepOverDevice(const char* buffer)
{
    // Other StepOver pads are only logged; their capabilities stay as they were.
    if (!containsAny(buffer, {"blueMPad", "blueM Pad"})) {
        lprintf2("%s(%s): Unsupported device %s\n", "KVTabletWintab::setupStepOverDevice",
                 m_capabilities.getModulName().c_str(), m_capabilities.toString().c_str());
        return;
    }
    m_capabilities.setSampleRate(400, true);
    m_capabilities.setResolution(900, true);
    if (!contains(buffer, "LCD")) {
        m_capabilities.setDeviceId(16);
        m_capabilities.setLcdKind(1);
        m_capabilities.setImageFormat(0);
        return;
    }
    describeExternalLcd(17, 320, 240);
    int depth = 0;
    if (readDeviceInt(HX_DVC_COLORDEPTH, &depth)) {
        m_capabilities.setColorDepth(depth);
    }
    // The format depends on what the loaded module exports: 2 if it has eWTUSetBackgroundImage,
    // otherwise 1.
    m_capabilities.setImageFormat(module()->has(eWTUSetBackgroundImage) ? 2 : 1);
}

// A text without one of the three size marks changes nothing. With a mark but neither "LCD" nor
// "SigLite", only polling and resolution are set and the device id stays as it was. "LCD" is
// tested first and wins if both words occur.
void KVTabletWintab::setupTopazDevice(const char* buffer)
{
    if (!containsAny(buffer, {"1X5", "4X5", "4X3"})) {
        return;
    }
    m_capabilities.setPolling(true);
    m_capabilities.setResolution(400, true);
    if (contains(buffer, "LCD")) {
        m_capabilities.setLcdKind(2);
        m_capabilities.setDeviceId(18);
        int width = 0, height = 0;
        deviceGetLcdSize(&width, &height);
        // When no size was obtained, the model mark supplies it: 240 * 64 for 1X5, 240 * 128 for
        // 4X3, and 320 * 240 for the remaining 4X5.
        if (width == 0 || height == 0) {
            if (contains(buffer, "1X5")) {
                width = 240, height = 64;
            } else if (contains(buffer, "4X3")) {
                width = 240, height = 128;
            } else {
                width = 320, height = 240;
            }
        }
        m_capabilities.setLcdSize(width, height);
        m_capabilities.setImageFormat(1);
    } else if (contains(buffer, "SigLite")) {
        m_capabilities.setLcdKind(1);
        m_capabilities.setDeviceId(26);
    }
}

void KVTabletWintab::setupMouseDevice()
{
    const platform::DisplayDescription screen = display();
    int widthMm = 0, heightMm = 0;
    m_capabilities.getPhysicalSize(&widthMm, &heightMm);
    m_capabilities.setDeviceName("Mouse");
    m_capabilities.setDeviceId(100);
    m_capabilities.setLcdSize(screen.screenWidth, screen.screenHeight);
    // Without the module's axes there is no size to divide by.
    int resolution = 0;
    if (widthMm > 0 && heightMm > 0) {
        // The geometric mean of the horizontal and vertical dots per inch, rounded to nearest. A
        // screen of 1920 * 1080 on 508 * 254 mm has 96 and 108 dpi; the root of 10368 is 101.8,
        // stored as 102.
        resolution = static_cast<int>(std::sqrt(screen.screenWidth * 25.4 / widthMm * screen.screenHeight * 25.4 /
                                                heightMm) +
                                      0.5);
    }
    m_capabilities.setResolution(resolution, true);
    m_capabilities.setLcdKind(3);
    m_capabilities.setImageFormat(0);
}

void KVTabletWintab::setupMxDevice()
{
    m_capabilities.setDeviceId(24);
    m_capabilities.setLcdKind(1);
    m_capabilities.setImageFormat(0);
    // Starting values for deviceGetLcdSize; whatever it leaves in them becomes the LCD size.
    int width = 320, height = 240;
    deviceGetLcdSize(&width, &height);
    m_capabilities.setLcdSize(width, height);
    m_capabilities.setResolution(450, true);
    readHardwareHandleName();
    m_capabilities.setFeatureFlags(3);
}

void KVTabletWintab::setupSisNetDevice()
{
    describeExternalLcd(101, 640, 480);
    int depth = 0;
    if (readDeviceInt(HX_DVC_COLORDEPTH, &depth)) {
        m_capabilities.setColorDepth(depth);
    }
    // Stays at 144 when the driver gives no resolution, because readDeviceInt then leaves the
    // variable alone.
    int resolution = 144;
    readDeviceInt(HX_DVC_RESOLUTION, &resolution);
    m_capabilities.setResolution(resolution, true);
    readHardwareHandleName();
    m_capabilities.setImageFormat(2);
}

void KVTabletWintab::setupIngenicoDevice()
{
    describeExternalLcd(25, 640, 480);
    int unused = 1;
    readDeviceInt(HX_DVC_COLORDEPTH, &unused);
    // The depth is 24 whatever the driver answers, unlike setupSisNetDevice, which takes over the
    // reported value.
    m_capabilities.setColorDepth(24);
    m_capabilities.setResolution(410, true);
    readHardwareHandleName();
    m_capabilities.setImageFormat(2);
}

}  // namespace harvox::padaccess
