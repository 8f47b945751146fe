// Generic pad modules over the simulated KVGT_ modules: the registry search
// and its refusals, the identity texts, the capability queries, options and
// images, and the delivery of the module thread's pen data on the pumping
// thread.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "padaccess/testing/simpad_fixture.h"
#include "padaccess/generic/tablet_generic.h"
#include "platform/registry/registry_narrow.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;
using List = std::vector<std::string>;
using pad_test::pumpUntil;

// Builds the full path of a simulated module: the folder of its flavour, then the file name
// between "lib" and ".so".
std::string modulePath(const std::string& flavour, const std::string& file)
{
    return pad_test::simpadFolder(flavour) + "/lib" + file + ".so";
}

// Holds the module list that the pads of a test refer to. A pad keeps only a reference to
// mModules, so it must be gone before the list is destroyed; the pads here are locals of the
// tests, which end before the fixture does.
class Generic : public pad_test::SimpadFixture {
protected:
    // Registers the library under manufacturer\model.
    void registerModule(const std::string& manufacturer, const std::string& model, const std::string& path,
                        uint32_t type = HX_REG_SZ)
    {
        HxRegKey key = nullptr;
        const std::string name = "Software\\Quorvel\\Pad\\Win64\\" + manufacturer + "\\" + model;
        ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_CLASSES_ROOT), name.c_str(), HX_REG_ACCESS_ALL, &key, nullptr), 0);
        // The size counts the terminating zero, hence the + 1.
        ASSERT_EQ(hx_reg_set_value_narrow(key, "Driver", type, path.c_str(), static_cast<uint32_t>(path.size() + 1)), 0);
        hx_reg_close_key(key);
    }
    // The complete module registered as Acme\P1, searched.
    void acme(const std::string& lines = "")
    {
        script("KVGT_Complete", lines);
        registerModule("Acme", "P1", modulePath("kvgt_complete", "KVGT_Complete"));
        searchRegisteredModules(&mModules);
        // Tests that call acme rely on exactly one module being listed, because most of them open
        // a pad without an identity text.
        ASSERT_EQ(mModules.size(), 1u);
    }
    std::unique_ptr<KVTabletGeneric> pad(const char* configuration = nullptr)
    {
        // With a null configuration the pad still loads as long as a module is registered; the
        // tests use this when the choice of module does not matter.
        return std::make_unique<KVTabletGeneric>(configuration, mModules);
    }
    static std::string logged(const utility_test::LogCapture& log)
    {
        // Messages are joined as they stand, without a separator, so an expected text may include
        // the newline that ends a message.
        std::string text;
        for (const std::string& line : log.messages()) {
            text += line;
        }
        return text;
    }

    KVGenericModuleList mModules;
};

TEST_F(Generic, WithoutTheRegistryKeyThereIsNoModule)
{
    searchRegisteredModules(&mModules);
    EXPECT_TRUE(mModules.empty());
    // The stale entries prove that the enumerator empties both lists even when it has nothing to
    // put in them.
    List descriptions{"stale"}, configurations{"stale"};
    EXPECT_EQ(KVTabletGeneric::enumerator(mModules, nullptr, &descriptions, &configurations), 0);
    EXPECT_TRUE(descriptions.empty());
    // With an empty list there is no module to choose, which loadDriver reports as -28.
    EXPECT_EQ(pad()->loadDriver(nullptr), -28);
}

// Registers six modules of which two survive the search. The others fail for one reason each: no
// KVGT_SetCallback, interface version 4 outside the range 1 to 3, a relative path, and a file that
// everyone may write to. The log has to name each reason, and the kept modules are expected in the
// order Acme, Delta.
TEST_F(Generic, SearchKeepsOnlyModulesThatImplementTheInterface)
{
    utility_test::LogCapture log;
    // A world-writable copy is no file a root service may load.
    const std::string writable = mFolder / "libKVGT_Writable.so";
    std::filesystem::copy_file(modulePath("kvgt_complete", "KVGT_Complete"), writable);
    chmod(writable.c_str(), 0777);
    // The Delta entry is of the expandable type and names its folder through this variable. It has
    // to be set only during the search: the path check below expects the stored path to be
    // expanded already.
    setenv("SIMPAD_KVGT", pad_test::simpadFolder("kvgt_minimal").c_str(), 1);
    registerModule("Acme", "P1", modulePath("kvgt_complete", "KVGT_Complete"));
    registerModule("Beta", "NoCallback", modulePath("kvgt_nocallback", "KVGT_NoCallback"));
    registerModule("Gamma", "Version4", modulePath("kvgt_version4", "KVGT_Version4"));
    registerModule("Delta", "Minimal", "%SIMPAD_KVGT%/libKVGT_Minimal.so", HX_REG_EXPAND_SZ);
    registerModule("Eta", "Relative", "libKVGT_Complete.so");
    registerModule("Theta", "Writable", writable);
    searchRegisteredModules(&mModules);
    unsetenv("SIMPAD_KVGT");

    ASSERT_EQ(mModules.size(), 2u);
    EXPECT_EQ(mModules[0]->manufacturer(), "Acme");
    EXPECT_EQ(mModules[1]->model(), "Minimal");
    EXPECT_EQ(mModules[1]->path(), modulePath("kvgt_minimal", "KVGT_Minimal"));
    const std::string text = logged(log);
    EXPECT_NE(text.find("cannot find entrypoint KVGT_SetCallback in " + modulePath("kvgt_nocallback", "KVGT_NoCallback")),
              std::string::npos);
    EXPECT_NE(text.find("unknown interface version, 1 <= 4 <= 3"), std::string::npos);
    // A library that was opened and then turned down must not stay in the process.
    EXPECT_FALSE(pad_test::isLoadedNow(modulePath("kvgt_version4", "KVGT_Version4")));
    EXPECT_FALSE(pad_test::isLoadedNow(modulePath("kvgt_nocallback", "KVGT_NoCallback")));
    EXPECT_NE(text.find("(libKVGT_Complete.so): refused Module"), std::string::npos);
    EXPECT_NE(text.find("(" + writable + "): refused Module"), std::string::npos);

    // The module with only KVGT_GetDeviceList and KVGT_CreateSession2 works through them.
    script("KVGT_Minimal", "nodevices\ndevice Mini pad|m1\n");
    List descriptions, configurations;
    // Info about devices comes through KVGT_GetDeviceList here, as the call log confirms, and the
    // single scripted device is counted as 1.
    EXPECT_EQ(mModules[1]->getDeviceList(nullptr, &descriptions, &configurations), 1);
    EXPECT_NE(calls().find("kvgt_minimal KVGT_GetDeviceList\n"), std::string::npos);

    // Unloaded when the last holder goes: terminated first.
    mModules.clear();
    // Clearing the list drops the last reference, since no pad was opened in this test.
    EXPECT_FALSE(pad_test::isLoadedNow(modulePath("kvgt_complete", "KVGT_Complete")));
    EXPECT_NE(calls().find("kvgt_complete KVGT_Terminate"), std::string::npos);
}

// Follows an identity text round trip. The enumerator turns the device text abc into the Config
// value YWJj, and loadDriver has to hand abc to the session again. Pad B has an empty device text
// and is listed all the same.
TEST_F(Generic, IdentityTextsSelectTheModuleAndCarryTheDeviceConfiguration)
{
    acme("nodevices\ndevice Pad A|abc\ndevice Pad B|\n");
    List descriptions, configurations;
    ASSERT_EQ(KVTabletGeneric::enumerator(mModules, nullptr, &descriptions, &configurations), 2);
    EXPECT_EQ(descriptions, (List{"Pad A", "Pad B"}));
    EXPECT_EQ(configurations[0], "Manufacturer = Acme\nModel = P1\nConfig = YWJj\n");

    // The identity text is accepted with a Driver line in front of it.
    auto opened = pad(("Driver = KV_GenericDrv\n" + configurations[0]).c_str());
    ASSERT_EQ(opened->loadDriver(nullptr), 0);
    EXPECT_NE(calls().find("kvgt_complete KVGT_CreateSession2 abc\n"), std::string::npos);
    EXPECT_EQ(opened->getCapabilities()->getModulName(), mModules[0]->path());
    // Version 3: the module names the device configuration itself.
    EXPECT_EQ(opened->getCapabilities()->getConfiguration(), configurations[0]);

    utility_test::LogCapture log;
    // Without a Model the manufacturer alone still selects the module, but the device
    // configuration is not passed on: the session is created with null although Config is present,
    // and the missing key is logged.
    auto withoutModel = pad("Manufacturer = Acme\nConfig = YWJj\n");
    ASSERT_EQ(withoutModel->loadDriver(nullptr), 0);
    EXPECT_NE(calls().find("kvgt_complete KVGT_CreateSession2 (null)\n"), std::string::npos);
    EXPECT_NE(logged(log).find("Cannot find key 'Model' in Configuration"), std::string::npos);

    // A Model that is given but matches no module is refused; there is no fallback to another
    // model of the same manufacturer.
    auto unknown = pad("Manufacturer = Acme\nModel = P2\nConfig = YWJj\n");
    EXPECT_EQ(unknown->loadDriver(nullptr), -28);
}

TEST_F(Generic, CapabilitiesFromTheModulesProperties)
{
    // The rectangles are written as left, right, top, bottom. For 10 810 20 500 that makes a size
    // of 810 - 10 = 800 by 500 - 20 = 480 and an offset of 10, 20, as checked below.
    acme("info 0 20 int 1\ninfo 1 21 text 10 810 20 500\ninfo 0 23 text png\ninfo 0 40 text SN-1\n"
         "info 1 7 text 0 0 0 5000\n");
    auto p = pad();
    ASSERT_EQ(p->loadDriver(nullptr), 0);
    const KVTabletInformation& info = *p->getCapabilities();
    EXPECT_EQ(info.getDeviceName(), "Acme P1");
    EXPECT_EQ(info.getDeviceId(), 40);
    EXPECT_EQ(info.getDriverId(), 7);
    EXPECT_EQ(info.getLcdKind(), 2);
    int a = 0, b = 0;
    info.getLcdSize(&a, &b);
    EXPECT_EQ(a, 800);
    EXPECT_EQ(b, 480);
    info.getLcdOffset(&a, &b);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(info.getImageFormat(), 5);
    EXPECT_EQ(info.getMaxPressure(), 1024);
    EXPECT_EQ(info.getFeatureFlags() & 1, 0u);  // real time stamps
    // A tablet width of 0 becomes 1.
    info.getTabletSize(&a, &b, true);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 5000);

    // The module stays registered while the script changes, so each new pad meets other
    // properties. An empty text for property 3 and a 0 for property 1 give -28; a missing property
    // 5 gives -5.
    script("KVGT_Complete", "info 0 3 text \n");
    EXPECT_EQ(pad()->loadDriver(nullptr), -28);
    script("KVGT_Complete", "info 0 1 int 0\n");
    EXPECT_EQ(pad()->loadDriver(nullptr), -28);
    script("KVGT_Complete", "info 0 5 none\n");
    EXPECT_EQ(pad()->loadDriver(nullptr), -5);
}

// The module passes the search because it throws only when a session is created. The exception has
// to be caught on the pad's side, logged with its text and turned into -8. The enumerator reports
// 0 devices for such a module instead of failing.
TEST_F(Generic, AThrowingModuleGivesMinus8)
{
    utility_test::LogCapture log;
    registerModule("Acme", "Throwing", modulePath("kvgt_throwing", "KVGT_Throwing"));
    searchRegisteredModules(&mModules);
    ASSERT_EQ(mModules.size(), 1u);
    EXPECT_EQ(pad()->loadDriver(nullptr), -8);
    EXPECT_NE(logged(log).find("KVGenericModule::createSession(" + mModules[0]->path() +
                               "): cannot KVGT_CreateSession2, exception simulated failure in KVGT_CreateSession\n"),
              std::string::npos);
    List descriptions, configurations;
    EXPECT_EQ(KVTabletGeneric::enumerator(mModules, nullptr, &descriptions, &configurations), 0);
}


// Calls the static callbacks directly, so the scaling is tested without timing. The module reports
// its highest level and the pad works with that plus 1: 255 makes 256 levels, where 127 gives ink
// 127 * 1023 / 255 = 509 and button 127 * 1024 / 256 = 508. A reported 0 leaves one level, so 7
// gives ink 1023 and button 7 * 1024 = 7168. A reported -1 leaves none, and the button is then
// 1024 or 0.
TEST_F(Generic, PressureAndButtonsScaledByThePressureLevels)
{
    const struct {
        int levels, pressure, delivered;
    } cases[] = {{1023, 511, 511}, {1023, 1023, 1023}, {1023, 5000, 1023}, {0, 7, 1023},
                 {0, 0, 0},        {255, 127, 509},    {-1, 7, 1023}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + " " + std::to_string(c.pressure));
        // The pad of the previous pass is gone by now, so the list it referred to may be emptied.
        mModules.clear();
        acme("info 0 4 int " + std::to_string(c.levels) + "\n");
        auto p = pad();
        pad_test::ThreadRecorder heard;
        p->addListener2(&heard);
        ASSERT_EQ(p->loadDriver(nullptr), 0);
        ASSERT_EQ(p->connect(), 0);
        // Events are accepted only from here on; load, connect and start have to come in this
        // order.
        ASSERT_EQ(p->startAcquire(nullptr), 0);
        // Without a window a callback delivers at once, under the pad's lock.
        KVTabletGeneric::KVGT_VectorCallback(p.get(), 0, 10, 20, c.pressure, 33);
        KVTabletGeneric::KVGT_ButtonCallback(p.get(), 2, c.pressure, 1);
        // P = levels + 1; without levels (P 0) any value is full scale.
        const int levels = c.levels + 1;
        const int button =
            levels >= 1 ? static_cast<int>(c.pressure * 1024.0 / levels) : (c.pressure != 0 ? 1024 : 0);
        EXPECT_EQ(heard.events, (List{"start", "ink 10,20," + std::to_string(c.delivered) + "@33", "stop",
                                      "button 2," + std::to_string(button)}));
        EXPECT_EQ(p->stopAcquire(), 0);
        // After the stop the same call is dropped, so the count stays at the four events heard
        // before.
        KVTabletGeneric::KVGT_VectorCallback(p.get(), 0, 10, 20, c.pressure, 33);
        EXPECT_EQ(heard.events.size(), 4u);
    }
}

// Options depend on the pad's state: option 0 is refused with -24 before connect and again during
// an acquisition with flags 0, and is taken in between.
TEST_F(Generic, CaptureAreaAndOptionsByState)
{
    acme("info 2 25 int 0\n");
    auto p = pad();
    ASSERT_EQ(p->loadDriver(nullptr), 0);
    utility_test::LogCapture log;
    EXPECT_EQ(p->setOption(0, 0xFFFFFF), -24);
    ASSERT_EQ(p->connect(), 0);
    EXPECT_EQ(p->setOption(0, 0xFFFFFF), 0);
    // Option 0 reaches the module as property 25 and option 1 as property 24; 16777215 is 0xFFFFFF
    // in decimal.
    EXPECT_NE(calls().find("kvgt_complete KVGT_SetInfoInt 25 16777215\n"), std::string::npos);
    EXPECT_EQ(p->setOption(1, 5), 0);
    EXPECT_NE(calls().find("KVGT_SetInfoInt 24 5\n"), std::string::npos);
    // Options 3, 4 and 9 are unsupported even in a state where others are taken, which gives -5
    // and not the -24 of a wrong state.
    EXPECT_EQ(p->setOption(3, 1), -5);
    EXPECT_EQ(p->setOption(4, 1), -5);
    EXPECT_EQ(p->setOption(9, 1), -5);
    EXPECT_NE(logged(log).find("3 KVTabletGeneric::setOption(): Unknown oprtion 3, return UNSUPPORTED_ERR\n"),
              std::string::npos);

    const int area[4] = {100, 200, 900, 800};
    p->setCaptureArea(area);
    ASSERT_EQ(p->startAcquire(nullptr), 0);
    // The area is given as left, top, right, bottom but sent as left, right, top, bottom in tablet
    // units. Here x grows by 10 and y by 5: 100 and 900 become 1000 and 9000, 200 and 800 become
    // 1000 and 4000.
    EXPECT_NE(calls().find("kvgt_complete KVGT_SetInfoRect 28 1000,9000,1000,4000\n"), std::string::npos);
    EXPECT_NE(calls().find("kvgt_complete KVGT_SetInfoInt 8 1\n"), std::string::npos);
    EXPECT_EQ(p->setOption(0, 1), -24);
    EXPECT_EQ(p->stopAcquire(), 0);
    // Flag 0x10 is set between two acquisitions. The next start then writes 0 instead of 1 to
    // property 8, and an option is accepted while acquiring.
    ASSERT_EQ(p->setAcquiryFlags(0x10), 0);
    ASSERT_EQ(p->startAcquire(nullptr), 0);
    EXPECT_NE(calls().find("kvgt_complete KVGT_SetInfoInt 8 0\n"), std::string::npos);
    EXPECT_EQ(p->setOption(2, 3), 0);
}

// Each row takes a new pad to a state and then sets or, with length 0, clears one image.
// Destination 0 is shown at once when idle and only kept when connected. Destination 1 is kept
// when connected and refused during an acquisition unless flag 0x10 is set. Destination 2 needs at
// least a connection, and during an acquisition it reaches the module only with the flag.
// Destination 3 does not exist and gives -1.
TEST_F(Generic, ImagesByStateAndFlag)
{
    const char image[] = "BM-image";
    const struct {
        int state;  // 0 idle, 1 connected, 2 acquiring
        uint32_t flags;
        int destination, length, result;
        const char* call;  // what reached the module, "" for nothing
    } cases[] = {
        {0, 0, 0, 8, 0, "KVGT_SetImage 8"},    {1, 0, 0, 8, 0, ""},
        {0, 0, 0, 0, 0, "KVGT_ClearImage"},    {2, 0, 1, 8, -24, ""},
        {2, 0x10, 1, 8, 0, "KVGT_SetImage 8"}, {1, 0, 1, 8, 0, ""},
        {0, 0, 2, 8, -24, ""},                 {1, 0, 2, 8, 0, "KVGT_SetImage 8"},
        {2, 0, 2, 8, 0, ""},                   {2, 0x10, 2, 0, 0, "KVGT_ClearImage"},
        {1, 0, 3, 8, -1, ""},
    };
    acme("info 0 20 int 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.flags) + " " + std::to_string(c.destination) +
                     " " + std::to_string(c.length));
        auto p = pad();
        ASSERT_EQ(p->loadDriver(nullptr), 0);
        p->setAcquiryFlags(c.flags);
        // An image shown first, so that a clear is not skipped as done already.
        ASSERT_EQ(p->setBackgroundImage(0, image, 8, 0, 0, -1, -1), 0);
        if (c.state >= 1) {
            ASSERT_EQ(p->connect(), 0);
        }
        if (c.state == 2) {
            // Destination 1 is filled before the start, while the pad is connected and still
            // accepts it without the flag.
            ASSERT_EQ(p->setBackgroundImage(1, image, 8, 0, 0, -1, -1), 0);
            ASSERT_EQ(p->startAcquire(nullptr), 0);
        }
        // Only calls logged after this point count; the preparation above has already sent images.
        const size_t before = calls().size();
        EXPECT_EQ(p->setBackgroundImage(c.destination, image, c.length, 0, 0, -1, -1), c.result);
        const std::string after = calls().substr(before);
        if (*c.call == '\0') {
            EXPECT_EQ(after.find("Image"), std::string::npos) << after;
        } else {
            EXPECT_NE(after.find(c.call), std::string::npos) << after;
        }
    }
    // Registered again without the property 20 line, the module has no display, so even an idle
    // pad refuses an image with -5.
    mModules.clear();
    acme();
    auto noLcd = pad();
    ASSERT_EQ(noLcd->loadDriver(nullptr), 0);
    EXPECT_EQ(noLcd->setBackgroundImage(0, image, 8, 0, 0, -1, -1), -5);
}


// A procedure of the test's own, so that its address shows whether the pad has put the caller's
// procedure back.
HX_LRESULT callersProcedure(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    return hx_win_default_procedure(window, message, first, second);
}

// Covers the path with a window: the module's thread queues, and the loop in pumpUntil handles the
// private message that delivers.
TEST_F(Generic, TenThousandSamplesFromTheModulesThreadReachThePumpingThreadInOrder)
{
    // The module goes on sending after the stop.
    acme("packets 10000 0 0 20 100\npackets 2000 1 10000 20 100\nstatus 0 1 77\n");
    auto p = pad();
    pad_test::ThreadRecorder heard;
    p->addListener2(&heard);
    ASSERT_EQ(p->loadDriver(nullptr), 0);
    ASSERT_EQ(p->connect(), 0);
    hx_win_register_class("GenericTestWindow", callersProcedure);
    HX_HWND window = hx_win_create("GenericTestWindow", "caller", 1);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(p->startAcquire(window), 0);
    ASSERT_TRUE(pumpUntil([&] { return heard.inks >= 10000; }, 2 * harvox::testing::kWaitBound));
    EXPECT_EQ(p->stopAcquire(), 0);
    // The stop has to undo the subclassing, since the window outlives the acquisition.
    EXPECT_EQ(hx_win_get_procedure(window), callersProcedure);
    const size_t heardAtStop = heard.events.size();
    // Pumping on would handle a private message still waiting in the window's queue; it must
    // deliver nothing after the stop.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));  // nothing more comes
    EXPECT_EQ(heard.events.size(), heardAtStop);
    EXPECT_FALSE(heard.elsewhere);
    int expectedX = 0;
    bool inOrder = true;
    for (const std::string& e : heard.events) {
        if (e.rfind("ink ", 0) == 0) {
            // The x of each sample is its running number, so a lost, doubled or swapped sample
            // breaks the match. The text after "ink " starts with x, and stoi stops at the comma.
            inOrder = inOrder && std::stoi(e.substr(4)) == expectedX;
            ++expectedX;
        }
    }
    EXPECT_TRUE(inOrder);
    // More than 10000 may arrive, because part of the second batch can be delivered before the
    // stop.
    EXPECT_GE(expectedX, 10000);
    hx_win_destroy(window);
}

// Uses the overloads without a list, which work on the process's own registered modules. An
// identity text from the enumerator must be enough for the factory to open the same module.
TEST_F(Generic, FactoryAndEnumeratorUseTheRegisteredModules)
{
    script("KVGT_Complete", "nodevices\ndevice Pad A|abc\n");
    registerModule("Acme", "P1", modulePath("kvgt_complete", "KVGT_Complete"));
    List descriptions, configurations;
    EXPECT_EQ(KVTabletGeneric::enumerator(nullptr, &descriptions, &configurations), 1);
    // The factory returns a bare pointer that the caller owns.
    std::unique_ptr<KVTabletIF> created(createKVTabletGeneric(configurations[0].c_str()));
    ASSERT_TRUE(created);
    // The class name is available before loadDriver.
    EXPECT_EQ(created->getCapabilities()->getClassName(), "KVTabletGeneric");
    EXPECT_EQ(created->loadDriver(nullptr), 0);
}

}  // namespace
