// The Wintab-style pad families over their simulated modules: the set-ups
// that describe each family's pads, the probes and device lists of the
// enumerators, and the factories.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "padaccess/testing/simpad_fixture.h"
#include "padaccess/families/tablet_families.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;
using pad_test::SimpadFixture;

// A pad of the plain Wintab class bound to the module of that name, as the
// modules without a family class are reached.
class NamedModulePad : public KVTabletWintab {
public:
    // The module name has to be set before loadDriver, which picks the set-up by it; the base
    // class alone names no module.
    explicit NamedModulePad(const std::string& modul) { m_capabilities.setModulName(modul); }
};

// A flat copy of the capabilities that the set-ups fill in, so that a table row can be compared
// field by field.
struct Described {
    int result = 0;
    int id = -1, lcdKind = -1, lcdWidth = 0, lcdHeight = 0, resolution = 0, imageFormat = -1;
    bool polling = false;
    std::string name;
};

// Reads the capabilities even after a failed load, because the tests also check what a refused
// device leaves behind.
Described describe(KVTabletIF& pad)
{
    Described d;
    d.result = pad.loadDriver(nullptr);
    const KVTabletInformation& c = *pad.getCapabilities();
    d.id = c.getDeviceId();
    d.lcdKind = c.getLcdKind();
    c.getLcdSize(&d.lcdWidth, &d.lcdHeight);
    d.resolution = c.getResolution(true);
    d.imageFormat = c.getImageFormat();
    d.polling = c.isPolling();
    d.name = c.getDeviceName();
    return d;
}

using Families = SimpadFixture;

// Runs each factory with the same device text and checks the three texts before any driver is
// loaded. One family is then loaded to show that its device text travels on to the module.
TEST_F(Families, FactoriesFixTheFamilyTextsAndKeepTheDeviceText)
{
    const struct {
        KVTabletFactory factory;
        const char *driver, *modul, *className;
    } cases[] = {
        {createKVTabletWacom, "Wintab", "Wintab32", "KVTabletWacom"},
        {createKVTabletWTavrine, "Tavrine", "Tolvane", "KVTabletWTavrine"},
        {createKVTabletInterlink, "Interlink Electronics", "Gravlin", "KVTabletInterlink"},
        {createKVTabletHidDrv, "TabletPC HID", "KV_HidDrv", "KVTabletHidDrv"},
        {createKVTabletStepOver, "StepOver", "KV_SoDrv", "KVTabletStepOver"},
        {createKVTabletTopaz, "Topaz", "KV_TzDrv", "KVTabletTopaz"},
        {createKVTabletNimbet, "TabletPC", "Nimbet", "KVTabletNimbet"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<KVTabletIF> pad(c.factory("[WTAVRINE]\nPadPorts = 3\n"));
        // Stops the test on null, since the next line dereferences the pad.
        ASSERT_TRUE(pad);
        const KVTabletInformation& info = *pad->getCapabilities();
        EXPECT_EQ(info.getDriverName(), c.driver);
        EXPECT_EQ(info.getModulName(), c.modul);
        EXPECT_EQ(info.getClassName(), c.className);
    }
    // The device text reaches a session-based module when it is bound.
    flavour("tolvane");
    std::unique_ptr<KVTabletIF> tavrine(createKVTabletWTavrine("[WTAVRINE]\nUSBPad = 1\n"));
    ASSERT_EQ(tavrine->loadDriver(nullptr), 0);
    // The simulated module records its calls with their arguments; finding the text behind the
    // session start shows that it was passed on unchanged.
    EXPECT_NE(calls().find("tolvane MWTUStartSession [WTAVRINE]\nUSBPad = 1\n"), std::string::npos);
    EXPECT_EQ(tavrine->getCapabilities()->getDeviceId(), 22);
}

// Each row scripts the module and the desktop and expects either a recognised model or the refusal
// -28. The same extent gives different results on a Tablet PC and elsewhere, and an unknown device
// passes when its name says WACOM but not as plain "Pen Tablet".
TEST_F(Families, WintabTabletsAreRecognisedBySizeOrGuessed)
{
    flavour("wintab32");
    const std::string dtu1631 = "extent 34599 19499\n";
    const struct {
        const char* what;
        std::string script, desktop;
        int result, id, lcdKind;
        std::string name;
        bool polling;
    } cases[] = {
        {"DTU-1631 on a Tablet PC", dtu1631, "tabletpc 1\nscreen 1920 1080\n", -28, 0, -1, "Unknown", false},
        {"DTU-1631 elsewhere", dtu1631, "screen 1920 1080\n", 0, 5, 3, "Wacom DTU-1631", false},
        {"Intuos by size", "extent 12599 9599\n", "", 0, 1, 1, "Wacom Intuos", false},
        {"Desko by size", "extent 21199 15899\n", "", 0, 5, 3, "Desko SP 500", false},
        {"unknown tablet", "name Pen Tablet\n", "", -28, 0, 1, "Pen Tablet", false},
        {"unknown WACOM tablet", "name WACOM Tablet\n", "", 0, 1, 1, "WACOM Tablet", false},
        {"integrated tablet", "name Pen Display\ninfo 100 2 int 1\n", "", 0, 5, 3, "Pen Display", false},
        {"guessed on a Tablet PC", "name Pen\n", "tabletpc 1\n", 0, 10, 3, "TabletPC", false},
        {"another desktop polls", "name WACOM Tablet\n", "desktop Winlogon\n", 0, 1, 1, "WACOM Tablet", true},
        {"MotionTouch by size", "interface MotionTouch\nextent 8199 6299\n", "", 0, 13, 1,
         "MotionTouch Digitizer LCD", false},
        {"MotionTouch of another size", "interface MotionTouch\n", "", -28, 0, 1, "Unknown", false},
        {"StepOver under Wintab refused", "interface StepOver blueM Pad\n", "", -28, 0, 1, "SIMPAD STU", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script("Wintab32", c.script);
        // Set for every row, also with an empty text, so that the desktop of the row before does
        // not carry over: after the Winlogon row, polling is expected to be off again.
        desktop(c.desktop);
        // A new pad for each row, made after the scripts, so no capabilities are left from the row
        // before.
        KVTabletWacom pad;
        const Described d = describe(pad);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.id, c.id);
        // -1 in a row means that the display kind is not checked, as for the refused DTU-1631.
        if (c.lcdKind >= 0) {
            EXPECT_EQ(d.lcdKind, c.lcdKind);
        }
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.polling, c.polling);
    }
}

// The script gives only an extent and a Plug and Play id; the 1920 x 1080 pixels must therefore
// come from the desktop.
TEST_F(Families, FullScreenRowsTakeTheScreenAndThePlugAndPlayId)
{
    flavour("wintab32");
    script("Wintab32", "extent 34599 19499\ninfo 100 19 text WACf004\n");
    desktop("screen 1920 1080\nbits 32\n");
    KVTabletWacom pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    const KVTabletInformation& c = *pad.getCapabilities();
    int width = 0, height = 0;
    c.getLcdSize(&width, &height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_EQ(c.getResolution(true), 1200);
    EXPECT_EQ(c.getImageFormat(), 0);
    // The id is looked for in the text form of the capabilities, which is printed if it is
    // missing.
    EXPECT_NE(c.toString().find("WACf004"), std::string::npos) << c.toString();
}

// Covers both ends of the probe: a pad that loads is described and counted, and one that is
// refused adds nothing to the lists.
TEST_F(Families, WacomProbeDescribesThePadAndRefusalsListNothing)
{
    flavour("wintab32");
    script("Wintab32", "name Wacom PL-550\ninfo 100 2 int 1\n");
    std::vector<std::string> descriptions, configurations;
    EXPECT_EQ(enumerateKVTabletWacom(nullptr, &descriptions, &configurations), 1);
    ASSERT_EQ(descriptions.size(), 1u);
    // "Wacom PL-550" loses its manufacturer in the Model line and gets it back in the Name line,
    // so it is not doubled.
    EXPECT_EQ(descriptions[0], "Model = PL-550\nManufacturer = Wacom\nName = Wacom PL-550\n");
    EXPECT_EQ(configurations, std::vector<std::string>{""});

    // This extent is refused on a Tablet PC, as the first row of the recognition test shows. The
    // lists are not cleared in between, so the size of 1 proves that the refused probe appended
    // nothing.
    script("Wintab32", "extent 34599 19499\n");
    desktop("tabletpc 1\n");
    EXPECT_EQ(enumerateKVTabletWacom(nullptr, &descriptions, &configurations), 0);
    EXPECT_EQ(descriptions.size(), 1u);
    // Each probe gave its load of the module back.
    EXPECT_FALSE(pad_test::isLoadedNow(pad_test::simpadFolder("wintab32") + "/libWintab32.so"));
}

// The model is read from the interface text. "4X3 4X5" contains both marks and has to come out as
// 240 x 128, not as the 320 x 240 of "4X5" alone, so the order in which the marks are tested
// matters.
TEST_F(Families, TopazModelsFromTheDescription)
{
    flavour("kv_tzdrv");
    const struct {
        const char* interface;
        int result, id, lcdKind, width, height;
    } cases[] = {
        {"Topaz 1X5 LCD", 0, 18, 2, 240, 64},
        {"Topaz 4X3 4X5 LCD", 0, 18, 2, 240, 128},
        {"Topaz 4X5 LCD", 0, 18, 2, 320, 240},
        {"Topaz 1X5 SigLite", 0, 26, 1, 0, 0},
        {"Topaz Pad", -28, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interface);
        // An LCD size of 0 x 0 from the module lets the size that belongs to the model stand.
        script("KV_TzDrv", std::string("interface ") + c.interface + "\nlcd 0 0\n");
        KVTabletTopaz pad;
        const Described d = describe(pad);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.id, c.id);
        EXPECT_EQ(d.lcdKind, c.lcdKind);
        EXPECT_EQ(d.lcdWidth, c.width);
        EXPECT_EQ(d.lcdHeight, c.height);
        // Polling is expected exactly for the models that were accepted.
        EXPECT_EQ(d.polling, c.result == 0);
    }
    // An LCD size the module reports wins over the model's.
    script("KV_TzDrv", "interface Topaz 1X5 LCD\nlcd 320 200\n");
    KVTabletTopaz pad;
    const Described d = describe(pad);
    EXPECT_EQ(d.lcdWidth, 320);
    EXPECT_EQ(d.lcdHeight, 200);
    EXPECT_EQ(d.resolution, 400);
    EXPECT_EQ(d.imageFormat, 1);
}

// The word LCD in the interface text separates the two kinds: with it the pad has a display, a
// colour depth and an image format, without it id 16 and format 0. An unknown StepOver name is
// refused and logged.
TEST_F(Families, StepOverPadsWithAndWithoutDisplay)
{
    flavour("kv_sodrv");
    script("KV_SoDrv", "interface StepOver blueM Pad LCD\nlcd 320 160\ninfo 100 0x800C int 16\n");
    KVTabletStepOver lcd;
    Described d = describe(lcd);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.id, 17);
    EXPECT_EQ(d.lcdKind, 2);
    EXPECT_EQ(d.lcdWidth, 320);
    EXPECT_EQ(d.lcdHeight, 160);
    EXPECT_EQ(d.resolution, 900);
    EXPECT_EQ(d.imageFormat, 2);  // the module takes BMP images
    EXPECT_EQ(lcd.getCapabilities()->getSampleRate(true), 400);
    int depth = 0;
    lcd.getCapabilities()->getColorDepth(&depth);
    // The depth is the 16 that the script gives for item 0x800C.
    EXPECT_EQ(depth, 16);

    // Written without a blank before "Pad", the name must still be recognised.
    script("KV_SoDrv", "interface StepOver blueMPad\n");
    KVTabletStepOver plain;
    d = describe(plain);
    EXPECT_EQ(d.id, 16);
    EXPECT_EQ(d.lcdKind, 1);
    EXPECT_EQ(d.imageFormat, 0);

    // The capture has to exist before the pad is loaded, as the message is written during
    // loadDriver.
    utility_test::LogCapture log;
    script("KV_SoDrv", "interface StepOver naturaSign\n");
    KVTabletStepOver other;
    EXPECT_EQ(describe(other).result, -28);
    EXPECT_NE(log.text().find("KVTabletWintab::setupStepOverDevice(KV_SoDrv): Unsupported device"),
              std::string::npos);
}

// The names overlap: "ePad-ink Pro" has to give id 20 and must not be taken for "ePad-ink" with id
// 8. Every model comes out with the same resolution of 300.
TEST_F(Families, InterlinkModelsByDeviceName)
{
    flavour("gravlin");
    const struct {
        const char* name;
        int id, lcdKind, imageFormat;
        bool adjustable;
    } cases[] = {
        {"ePad-ink Pro", 20, 2, 2, false}, {"ePad-I.D. Pro", 21, 2, 2, true}, {"ePad LS", 19, 2, 2, true},
        {"ePad-id", 12, 1, 1, false},      {"ePad-ink", 8, 2, 1, false},      {"ePad-Legacy", 6, 1, 1, false},
        {"ePad II", 15, 1, 1, true},       {"SignatureGem", 7, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The LCD query is made to fail, so the display size has to come from the set-up: 320 x
        // 240 for the models with a display.
        script("Gravlin", std::string("name ") + c.name + "\nfail lcd\nrate 200\n");
        KVTabletInterlink pad;
        const Described d = describe(pad);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.id, c.id);
        EXPECT_EQ(d.lcdKind, c.lcdKind);
        EXPECT_EQ(d.imageFormat, c.imageFormat);
        EXPECT_EQ(d.resolution, 300);
        if (c.lcdKind == 2) {
            EXPECT_EQ(d.lcdWidth, 320);
            EXPECT_EQ(d.lcdHeight, 240);
        }
        // Only an adjustable rate can be lowered.
        KVTabletCapabilities lowered;
        // Works on a copy, so the pad's own capabilities keep the scripted rate of 200.
        lowered.copyFrom(*pad.getCapabilities());
        lowered.setSampleRate(100, false);
        // Asking for 100 takes effect only where the rate is adjustable; the other models stay at
        // 200.
        EXPECT_EQ(lowered.getSampleRate(false), c.adjustable ? 100 : 200);
    }
}

// These modules are reached through the plain Wintab class, which chooses the set-up by module
// name alone. The rows pair values scripted for the module with the defaults used when it reports
// none, such as 200 against 144 for the resolution of kv_sndrv.
TEST_F(Families, ModulesWithoutAFamilyClass)
{
    // The pixels count in the first rows: 1280 / 100 mm * 25.4 = 325.12 and 1024 / 60 mm * 25.4 =
    // 433.49 dots per inch. Their geometric mean is 375.41, and adding 0.5 and cutting off gives
    // 375.
    desktop("screen 1280 1024\nbits 16\n");
    const struct {
        const char* modul;
        std::string script;
        int id, lcdKind, resolution, width, height, imageFormat;
    } cases[] = {
        // 100 x 60 mm under 1280 x 1024 pixels: sqrt(325.12 * 433.49) + 0.5.
        {"kv_moudrv", "", 100, 3, 375, 1280, 1024, 0},
        // A module without axes gives no resolution instead of a division by 0.
        {"kv_moudrv", "extent -1 -1\n", 100, 3, 0, 1280, 1024, 0},
        {"kv_vmxdrv", "fail lcd\ninfo 100 0x8003 text COM4\n", 24, 1, 450, 320, 240, 0},
        {"kv_sndrv", "lcd 800 600\ninfo 100 0x800D int 200\n", 101, 2, 200, 800, 600, 2},
        {"kv_sndrv", "fail lcd\n", 101, 2, 144, 640, 480, 2},
        {"kv_ingenicodrv", "fail lcd\n", 25, 2, 410, 640, 480, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modul + (" " + c.script));
        // The flavour changes with the row, so it is chosen before the script and before the pad
        // is loaded.
        flavour(c.modul);
        script(c.modul, c.script);
        NamedModulePad pad(c.modul);
        const Described d = describe(pad);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.id, c.id);
        EXPECT_EQ(d.lcdKind, c.lcdKind);
        EXPECT_EQ(d.resolution, c.resolution);
        EXPECT_EQ(d.lcdWidth, c.width);
        EXPECT_EQ(d.lcdHeight, c.height);
        EXPECT_EQ(d.imageFormat, c.imageFormat);
    }
    flavour("kv_vmxdrv");
    // Item 0x8003 carries the port of the pad, which has to turn up as the hardware handle name.
    script("kv_vmxdrv", "info 100 0x8003 text COM4\n");
    NamedModulePad mx("kv_vmxdrv");
    ASSERT_EQ(mx.loadDriver(nullptr), 0);
    std::string handle;
    mx.getCapabilities()->getHardwareHandleName(&handle);
    EXPECT_EQ(handle, "COM4");
    EXPECT_EQ(mx.getCapabilities()->getFeatureFlags(), 3u);

    // A module no set-up names is taken for a plain Wintab tablet.
    utility_test::LogCapture log;
    flavour("kv_stsdrv");
    // The name WACOM Tablet gives id 1, just as an unknown tablet does under Wintab32, which shows
    // that the plain Wintab set-up was used.
    script("kv_stsdrv", "name WACOM Tablet\n");
    NamedModulePad sts("kv_stsdrv");
    EXPECT_EQ(describe(sts).id, 1);
    EXPECT_NE(log.text().find("KVTabletWintab::loadDriver(kv_stsdrv): Unknown driver modul"), std::string::npos);
}

// Loads a digitiser on one screen, then changes both desktop and module to show that
// recalcGeometry1 picks up the new values without another load.
TEST_F(Families, TabletPCDigitisersTakeTheScreen)
{
    desktop("screen 1366 768\nbits 32\n");
    flavour("kv_hiddrv");
    script("KV_HidDrv", "extent 25599 14399\ninfo 100 19 text HID\\VID_056A\n");
    KVTabletHidDrv hid;
    Described d = describe(hid);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.id, 10);
    EXPECT_EQ(d.name, "TabletPC");
    EXPECT_EQ(d.lcdKind, 3);
    EXPECT_EQ(d.lcdWidth, 1366);
    EXPECT_EQ(d.resolution, 1200);

    // The geometry asked anew follows the desktop and the module.
    desktop("screen 1920 1080\n");
    // Changed after the load, so the sizes below can only come from asking the module again.
    script("KV_HidDrv", "extent 29999 16999\n");
    EXPECT_EQ(hid.recalcGeometry1(), 0);
    int width = 0, height = 0;
    hid.getCapabilities()->getLcdSize(&width, &height);
    EXPECT_EQ(width, 1920);
    hid.getCapabilities()->getPhysicalSize(&width, &height);
    // An extent of 29999 stands for 30000 steps, at 100 steps per millimetre 300 mm; 16999 gives
    // 170 mm in the same way.
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 170);

    utility_test::LogCapture log;
    flavour("nimbet");
    script("Nimbet", "extent 29999 16999\n");
    KVTabletNimbet nimbet;
    ASSERT_EQ(nimbet.loadDriver(nullptr), 0);
    EXPECT_EQ(nimbet.recalcGeometry1(), 0);
    // Only this family asks for the log line; KVTabletHidDrv works out the same geometry silently.
    EXPECT_NE(log.text().find("KVTabletNimbet::recalcGeometry1(): width 300, height 170"), std::string::npos);
}

// Three rows go through the probe and one through the module's own list. The number returned has
// to match the number of descriptions, which is 0 for the refused interface.
TEST_F(Families, EnumeratorsOfTheOtherFamilies)
{
    using List = std::vector<std::string>;
    const struct {
        const char *flavour, *section, *script;
        KVTabletEnumerator enumerator;
        List descriptions, configurations;
    } cases[] = {
        {"kv_tzdrv", "KV_TzDrv", "interface 1X5 LCD\nname topaz SigGem\n", enumerateKVTabletTopaz,
         {"Model = SigGem\nManufacturer = Topaz\nName = Topaz SigGem\n"}, {""}},
        {"kv_sodrv", "KV_SoDrv", "interface blueM Pad\nname StepOverPad\n", enumerateKVTabletStepOver,
         {"Model = StepOverPad\nManufacturer = StepOver\nName = StepOver StepOverPad\n"}, {""}},
        {"kv_tzdrv", "KV_TzDrv", "interface Unknown\n", enumerateKVTabletTopaz, {}, {}},
        {"nimbet", "Nimbet", "nodevices\ndevice Pen digitiser|[NIMBET]\\nPen = 1\n", enumerateKVTabletNimbet,
         {"Pen digitiser"}, {"[NIMBET]\nPen = 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        flavour(c.flavour);
        script(c.section, c.script);
        // Empty lists for each row, since the enumerators append and would otherwise add to the
        // results of the row before.
        List descriptions, configurations;
        EXPECT_EQ(c.enumerator(nullptr, &descriptions, &configurations), static_cast<int>(c.descriptions.size()));
        EXPECT_EQ(descriptions, c.descriptions);
        // The "\\n" in the Nimbet script arrives as a real line end, so the configuration comes
        // back as two lines of text.
        EXPECT_EQ(configurations, c.configurations);
    }
}

}  // namespace
