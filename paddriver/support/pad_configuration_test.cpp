/*
 * Checks the lookup order of PadConfiguration, the forms of value it accepts, and what happens
 * when a source or section is absent. The fixture gives each test a registry store and a working
 * folder of its own, so a test writes its Tablet.ini and registry values first and then builds the
 * object, whose constructor opens the file. Failed lookups are checked with preset values that
 * must survive, and load failures through the captured log lines.
 */
#include "paddriver/support/pad_configuration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "paddriver/support/pad_registry.h"
#include "platform/registry/registry_narrow.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

const char kPadKey[] = "Software\\QUORVEL\\Pads\\Tavrine";
// A subkey of kPadKey, used where a port's own setting has to come before the one shared by the
// pad.
const char kPortKey[] = "Software\\QUORVEL\\Pads\\Tavrine\\COM3";

HxRegKey machine()
{
    return hx_reg_root(HX_REG_LOCAL_MACHINE);
}

// A registry store and a working folder (where "Tablet.ini" is found first)
// of the test's own.
class PadConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is redirected before the test body makes its first registry call, so the
        // values land in the temporary folder.
        setenv("HARVOX_REGISTRY_DIR", mFolder.path().c_str(), 1);
        char folder[4096];
        ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
        // Must be saved before chdir(), as TearDown() has no other record of where to return.
        mOldDirectory = folder;
        ASSERT_EQ(chdir(mFolder.path().c_str()), 0);
    }
    // The fixture's members are destroyed after TearDown(), so the process has left mFolder before
    // its destructor runs.
    void TearDown() override { EXPECT_EQ(chdir(mOldDirectory.c_str()), 0); }

    // Has to be called before a PadConfiguration is constructed, because the file is opened in the
    // constructor.
    void tabletIni(const std::string& content) { mFolder.write("Tablet.ini", content); }

    harvox::testing::TemporaryFolder mFolder{"pad_configuration_test"};
    std::string mOldDirectory;
};

// Each key is placed so that a different source is the first to hold it, which shows the order
// from the results alone.
TEST_F(PadConfigurationTest, MemoryWinsOverRegistryWhichWinsOverTheFile)
{
    // USBPad and PadSocket are decoys that higher sources must hide. TavrineTimeout exists only
    // here and is an expression: 0x10 * 2 is 16 * 2, so 32 is expected.
    tabletIni("[WTAVRINE]\nUSBPad = 8\nPadSocket = 1003\nTavrineTimeout = 0x10 * 2\nIdleImageFile = file.bmp\n");
    ASSERT_EQ(WriteRegistryKeyInt(machine(), kPadKey, "USBPad", 4), 1);
    ASSERT_EQ(WriteRegistryKeyInt(machine(), kPadKey, "PadSocket", 1004), 1);
    ASSERT_EQ(WriteRegistryKeyString(machine(), kPadKey, "PadPorts", "3-5"), 1);
    PadConfiguration configuration("[WTAVRINE]\nUSBPad = 2\n", "WTAVRINE", kPadKey);

    const struct {
        const char* key;
        // USBPad is 2 in memory, 4 in the registry and 8 in the file, so the number read names its
        // source; PadSocket likewise gives 1004 and not 1003.
        uint32_t value;
    } numbers[] = {{"USBPad", 2}, {"PadSocket", 1004}, {"TavrineTimeout", 32}};
    for (const auto& c : numbers) {
        uint32_t value = 0;
        EXPECT_EQ(configuration.getValue(c.key, value), 0) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    std::string text;
    EXPECT_EQ(configuration.getValue("PadPorts", text), 0);
    EXPECT_EQ(text, "3-5");
    EXPECT_EQ(configuration.getValue("IdleImageFile", text), 0);
    EXPECT_EQ(text, "file.bmp");

    // LcdBrightness is in no source, so both overloads run through all three and must return -1
    // without touching the preset values.
    uint32_t untouched = 77;
    std::string untouchedText = "kept";
    EXPECT_EQ(configuration.getValue("LcdBrightness", untouched), -1);
    EXPECT_EQ(configuration.getValue("LcdBrightness", untouchedText), -1);
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(untouchedText, "kept");
}

TEST_F(PadConfigurationTest, RegistryValuesOfEveryIntegerForm)
{
    HxRegKey key = nullptr;
    ASSERT_EQ(hx_reg_create_key(machine(), kPadKey, HX_REG_ACCESS_ALL, &key, nullptr), 0);
    // The two arrays hold their numbers in opposite byte orders: 0x10 has its low byte first, 0x20
    // its low byte last. Reading either in the wrong order would give a very different number.
    const unsigned char dword[] = {0x10, 0, 0, 0};
    const unsigned char bigEndian[] = {0, 0, 0, 0x20};
    ASSERT_EQ(hx_reg_set_value(key, "Dword", HX_REG_DWORD, dword, 4), 0);
    ASSERT_EQ(hx_reg_set_value(key, "Big", HX_REG_DWORD_BIG_ENDIAN, bigEndian, 4), 0);
    // The size 5 counts the four characters of "0x30" and the terminator.
    ASSERT_EQ(hx_reg_set_value_narrow(key, "Text", HX_REG_SZ, "0x30", 5), 0);
    hx_reg_close_key(key);

    // An empty path is skipped; the port's key comes before the pad's.
    PadConfiguration configuration(nullptr, "WTAVRINE", nullptr);
    configuration.setRegistryKeys({"", kPortKey, kPadKey});
    for (const auto& c : {std::make_pair("Dword", 0x10u), std::make_pair("Big", 0x20u), std::make_pair("Text", 0x30u)}) {
        uint32_t value = 0;
        EXPECT_EQ(configuration.getValue(c.first, value), 0) << c.first;
        EXPECT_EQ(value, c.second) << c.first;
    }
    // The same name now exists under both paths, and the port's 5 must hide the pad's 0x10. The
    // configuration was built before this write, so the lookup also shows that registry values are
    // not fetched at construction.
    ASSERT_EQ(WriteRegistryKeyInt(machine(), kPortKey, "Dword", 5), 1);
    uint32_t value = 0;
    EXPECT_EQ(configuration.getValue("Dword", value), 0);
    EXPECT_EQ(value, 5u);
}

TEST_F(PadConfigurationTest, TextsAndFilesWithoutTheSectionAreIgnored)
{
    tabletIni("[OTHER]\nUSBPad = 8\n");
    const utility_test::LogCapture capture;
    // USBPad stands before any section and PadSocket in another one; neither may answer for
    // WTAVRINE. The file holds USBPad only under OTHER, so no source is left.
    PadConfiguration configuration("USBPad = 2\n[ELSEWHERE]\nPadSocket = 7\n", "WTAVRINE", nullptr);
    uint32_t value = 99;
    EXPECT_EQ(configuration.getValue("USBPad", value), -1);
    EXPECT_EQ(value, 99u);
    std::vector<std::string> notable;
    for (const std::string& line : capture.messages()) {
        // A captured line begins with its log level, so this keeps the load failures of level 3
        // and leaves out the level 5 lookup trace.
        if (line[0] == '3')
            notable.push_back(line);
    }
    // A missing section in the memory text logs two lines, and one in the file logs a single line.
    ASSERT_EQ(notable.size(), 3u);
    EXPECT_EQ(notable[0], "3 PadConfiguration::init(): cannot load MemoryCfg section [WTAVRINE]\n");
    EXPECT_EQ(notable[1], "3 PadConfiguration::init(): MemoryCfg: cannot find section [WTAVRINE]\n");
    EXPECT_EQ(notable[2], "3 PadConfiguration::init(): cannot load Tablet.ini [WTAVRINE]\n");
    // The last trace line comes from the file step, which shows that init() dropped the file
    // reader instead of leaving it without a section.
    EXPECT_EQ(capture.messages().back(), "5 PadConfiguration::getValue(USBPad): pCfgFile = 0\n");

    // Without a section the text's keys outside any section answer.
    PadConfiguration global("USBPad = 2\n", nullptr, nullptr);
    EXPECT_EQ(global.getValue("USBPad", value), 0);
    EXPECT_EQ(value, 2u);
}

TEST_F(PadConfigurationTest, DefaultInstanceFindsNothing)
{
    // The file is there and has the key, so the failures below show that the default constructor
    // does not open it.
    tabletIni("[WTAVRINE]\nUSBPad = 8\n");
    PadConfiguration configuration;
    uint32_t value = 5;
    std::string text = "kept";
    EXPECT_EQ(configuration.getValue("USBPad", value), -1);
    EXPECT_EQ(configuration.getValue("USBPad", text), -1);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(text, "kept");
}

TEST_F(PadConfigurationTest, SetValueAppendsALineAndReadsBack)
{
    // The text has no final newline, so setValue() has to add one before the entry.
    PadConfiguration configuration("[WTAVRINE]", "WTAVRINE", kPadKey);
    ASSERT_EQ(configuration.setValue("USBPad", 4u), 0);
    // The number overload formats "4\n" and the text overload adds its own newline, hence the
    // blank line at the end.
    EXPECT_EQ(configuration.getMemoryText(), "[WTAVRINE]\nUSBPad = 4\n\n");
    // An object built directly from the resulting text must be equal, since equality looks at the
    // stored text, section and paths and not at how they came about.
    EXPECT_EQ(configuration, PadConfiguration("[WTAVRINE]\nUSBPad = 4\n\n", "WTAVRINE", kPadKey));
    uint32_t value = 0;
    EXPECT_EQ(configuration.getValue("USBPad", value), 0);
    EXPECT_EQ(value, 4u);
    // This second entry is appended after the blank line and must still be found in the same
    // section.
    ASSERT_EQ(configuration.setValue("PadPorts", "1;2"), 0);
    std::string text;
    EXPECT_EQ(configuration.getValue("PadPorts", text), 0);
    EXPECT_EQ(text, "1;2");
}

TEST_F(PadConfigurationTest, EqualityAndCopiesOwnTheirReaders)
{
    PadConfiguration one("[WTAVRINE]\nUSBPad = 2\n", "WTAVRINE", kPadKey);
    PadConfiguration two("[WTAVRINE]\nUSBPad = 2\n", "WTAVRINE", kPadKey);
    EXPECT_EQ(one, two);
    // Only the path list changes here, and only the section in the comparison after it, so each is
    // shown to count by itself.
    two.setRegistryKeys({kPortKey, kPadKey});
    EXPECT_NE(one, two);
    EXPECT_NE(one, PadConfiguration("[WTAVRINE]\nUSBPad = 2\n", "OTHER", kPadKey));

    PadConfiguration copy;
    {
        // The original and its readers are destroyed at the end of this block, so the lookup below
        // can succeed only through readers that the copy built for itself.
        auto original = std::make_unique<PadConfiguration>(one);
        copy = *original;
        PadConfiguration& self = copy;
        copy = self;  // assignment to itself keeps everything
    }
    uint32_t value = 0;
    EXPECT_EQ(copy.getValue("USBPad", value), 0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(copy, one);
}

}  // namespace
