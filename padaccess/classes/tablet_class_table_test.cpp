// The pad class table: creation by class name or by auto-detection, and the
// enumeration records of the classes' devices.
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "padaccess/testing/fake_tablet_test.h"
#include "padaccess/testing/pad_test_support.h"
#include "padaccess/classes/tablet_class_table.h"
#include "padaccess/wintab/tablet_wintab.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;
using pad_test::FakePad;

// A factory for row N of the fixture's table. The number is a template argument because
// KVTabletFactory is a plain function pointer and cannot carry a value of its own; the names must
// stay in the order of mTable.
template <int N>
KVTabletIF* fakeOf(const char* configuration)
{
    static const char* const names[] = {"KVTabletFirst", "KVTabletWTavrine", "KVTabletThird"};
    return new FakePad(names[N], configuration);
}

// What the enumerators of the fixture's rows answer.
std::vector<std::pair<std::string, std::string>>& devicesOf(int row)
{
    // Static because listOf is a plain function too and cannot reach the fixture. SetUp has to
    // empty the lists, or one test's devices would show up in the next.
    static std::vector<std::pair<std::string, std::string>> lists[3];
    return lists[row];
}
int& resultOf(int row)
{
    static int results[3];
    return results[row];
}

template <int N>
int listOf(void*, std::vector<std::string>* descriptions, std::vector<std::string>* configurations)
{
    for (const auto& device : devicesOf(N)) {
        descriptions->push_back(device.first);
        configurations->push_back(device.second);
    }
    // A result set by the test wins over the count, so the enumerator can report a failure
    // although it has appended devices; 0 stands for the plain count.
    return resultOf(N) != 0 ? resultOf(N) : static_cast<int>(devicesOf(N).size());
}

// The table has two rows that can list devices and a third without an enumerator. Each test gets a
// fixture and a folder of its own, so a Tablet.ini written by one is not seen by the next.
class ClassTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakePad::resetAll();
        for (int row = 0; row < 3; ++row) {
            devicesOf(row).clear();
            resultOf(row) = 0;
        }
        // Tablet.ini is found below USERPROFILE (none there unless written).
        setenv("USERPROFILE", mFolder.path().c_str(), 1);
        setenv("PATH", "/nonexistent", 1);
    }
    void TearDown() override { unsetenv("USERPROFILE"); }
    void firstWT(const std::string& module) { mFolder.write("Tablet.ini", "FirstWT = " + module + "\n"); }

    const KVTabletClassTable mTable = {
        {"ModA", "KVTabletFirst", fakeOf<0>, listOf<0>},
        {"Tolvane", "KVTabletWTavrine", fakeOf<1>, listOf<1>},
        {"ModC", "KVTabletThird", fakeOf<2>, nullptr},
    };
    harvox::testing::TemporaryFolder mFolder{"class_table"};
};

TEST_F(ClassTable, NamedClassIsFoundWithoutRegardToCaseAndTriedOnce)
{
    std::unique_ptr<KVTabletIF> pad(createTabletFrom(mTable, nullptr, "kvtabletwtavrine", "[WTAVRINE]\n"));
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->getCapabilities()->getClassName(), "KVTabletWTavrine");
    // A single pad was made: the first row would have loaded as well, but a named class skips rows
    // of other names before their factory runs.
    EXPECT_EQ(FakePad::made(), std::vector<std::string>{"[WTAVRINE]\n"});

    // A named class whose load fails is not replaced by another class.
    FakePad::next().loadStatus = -28;
    utility_test::LogCapture log;
    EXPECT_EQ(createTabletFrom(mTable, nullptr, "KVTabletWTavrine", "x"), nullptr);
    // Two pads were made in all. The one still alive is held by pad from the first call; the one
    // that failed to load has been destroyed.
    EXPECT_EQ(FakePad::made().size(), 2u);
    EXPECT_EQ(FakePad::alive().size(), 1u);
    EXPECT_NE(log.text().find("CreateTablet2(KVTabletWTavrine): KVTabletWTavrine->loadDriver() returns -28"),
              std::string::npos);
}

TEST_F(ClassTable, UnknownClassCreatesNoPad)
{
    utility_test::LogCapture log;
    EXPECT_EQ(createTabletFrom(mTable, nullptr, "KVTabletNone", ""), nullptr);
    EXPECT_TRUE(FakePad::made().empty());
    EXPECT_NE(log.text().find("CreateTablet2(KVTabletNone): Tablet class not registered\n"), std::string::npos);
}

// Pads of the Wintab class for module names that no folder holds.
const char* const kModules[] = {"Nimbet",  "KV_HidDrv", "Gravlin",   "KV_SoDrv",     "Wintab32",
                                "Tolvane", "KV_TzDrv",  "KV_PadCom", "KV_RemoteDrv", "KV_GenericDrv"};
// The row's number is a template argument for the same reason as in fakeOf. The constructor sets
// the module name, so it is in place before createTabletFrom calls loadDriver.
template <int N>
KVTabletIF* missingModule(const char*)
{
    struct Pad : KVTabletWintab {
        Pad() { m_capabilities.setModulName(kModules[N]); }
    };
    return new Pad;
}

TEST_F(ClassTable, WithoutModulesEveryClassFailsOnceInTableOrder)
{
    harvox::testing::TemporaryFolder empty("no_modules");
    setenv("HARVOX_MODULE_DIR", empty.path().c_str(), 1);
    setenv("HARVOX_REGISTRY_DIR", (empty / "registry").c_str(), 1);
    const KVTabletClassTable table = {
        {kModules[0], "C0", missingModule<0>, nullptr}, {kModules[1], "C1", missingModule<1>, nullptr},
        {kModules[2], "C2", missingModule<2>, nullptr}, {kModules[3], "C3", missingModule<3>, nullptr},
        {kModules[4], "C4", missingModule<4>, nullptr}, {kModules[5], "C5", missingModule<5>, nullptr},
        {kModules[6], "C6", missingModule<6>, nullptr}, {kModules[7], "C7", missingModule<7>, nullptr},
        {kModules[8], "C8", missingModule<8>, nullptr}, {kModules[9], "C9", missingModule<9>, nullptr},
    };
    utility_test::LogCapture log;
    EXPECT_EQ(createTabletFrom(table, nullptr, nullptr, ""), nullptr);
    std::string order;
    for (const std::string& line : log.messages()) {
        if (line.find("CreateTablet2(NULL): ") != std::string::npos) {
            // Keeps the two characters after "): ", which are the class name: a line with
            // "CreateTablet2(NULL): C4->loadDriver()" adds C4. A class tried twice or out of turn
            // would change the joined text.
            order += line.substr(line.find("): ") + 3, 2);
            EXPECT_NE(line.find("->loadDriver() returns -"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(order, "C0C1C2C3C4C5C6C7C8C9");
    // That message belongs to calls with a class name; without one, a walk that finds nothing ends
    // without it.
    EXPECT_EQ(log.text().find("not registered"), std::string::npos);
    unsetenv("HARVOX_MODULE_DIR");
    unsetenv("HARVOX_REGISTRY_DIR");
}

TEST_F(ClassTable, AutoDetectionTakesTheFirstClassThatLoads)
{
    FakePad::next().loadStatus = -29;
    // Only the first row's pad fails: the settings are read when a pad is made.
    const KVTabletClassTable table = {
        {"ModA", "KVTabletFirst",
         [](const char* text) -> KVTabletIF* {
             auto* pad = new FakePad("KVTabletFirst", text);
             // Set back once the first pad has taken the -29, so that the second row's pad loads.
             // The lambda captures nothing, as it must to convert to a function pointer.
             FakePad::next().loadStatus = 0;
             return pad;
         },
         nullptr},
        mTable[1], mTable[2]};
    std::unique_ptr<KVTabletIF> pad(createTabletFrom(table, nullptr, "", "cfg"));
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->getCapabilities()->getClassName(), "KVTabletWTavrine");
    // These are the failed first pad and the loaded second one; the third row's factory is not
    // reached.
    EXPECT_EQ(FakePad::made().size(), 2u);
}

TEST_F(ClassTable, RecordsCarryClassModuleAndDriverLines)
{
    // One description lacks the final line feed and the other has it; both must end up with
    // exactly one before the class line. The empty second configuration shows that the driver line
    // is written all the same.
    devicesOf(1) = {{"Name = x", "[WTAVRINE]"}, {"Name = y\n", ""}};
    std::vector<std::string> descriptions = {"stale"}, configurations = {"stale"};
    EXPECT_EQ(enumerateTabletsFrom(mTable, nullptr, "kvtabletWTAVRINE", &descriptions, &configurations), 2);
    // A description without a final line feed gets one before the class line.
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Name = x\nClass = kvtabletWTAVRINE\nModul = Tolvane\n",
                                                       "Name = y\nClass = kvtabletWTAVRINE\nModul = Tolvane\n"}));
    EXPECT_EQ(configurations, (std::vector<std::string>{"Driver = Tolvane\n[WTAVRINE]", "Driver = Tolvane\n"}));

    // The lists still hold the last call's records, and the count stays 2 because they are emptied
    // first. Both records come from row 1, as row 0 has no devices and row 2 no enumerator.
    ASSERT_EQ(enumerateTabletsFrom(mTable, nullptr, nullptr, &descriptions, &configurations), 2);
    EXPECT_EQ(descriptions[0], "Name = x\nClass = KVTabletWTavrine\nModul = Tolvane\n");
}

TEST_F(ClassTable, OneClassResults)
{
    std::vector<std::string> descriptions, configurations;
    utility_test::LogCapture log;
    EXPECT_EQ(enumerateTabletsFrom(mTable, nullptr, "KVTabletNone", &descriptions, &configurations), -1);
    EXPECT_NE(log.text().find("getTabletEnumerationByClass2(KVTabletNone): unsupported class, return "
                              "PARAMETER_ERR(-1)"),
              std::string::npos);
    EXPECT_EQ(enumerateTabletsFrom(mTable, nullptr, "KVTabletThird", &descriptions, &configurations), -5);
    resultOf(0) = -28;
    // listOf appends this device and still returns -28, so the empty list below shows that a
    // negative result adds no records.
    devicesOf(0) = {{"Name = never", ""}};
    EXPECT_EQ(enumerateTabletsFrom(mTable, nullptr, "KVTabletFirst", &descriptions, &configurations), -28);
    EXPECT_TRUE(descriptions.empty());
}

TEST_F(ClassTable, FirstWTComesFirstAndOnlyOnce)
{
    devicesOf(0) = {{"Name = a", "A"}};
    devicesOf(1) = {{"Name = t", "T"}};
    std::vector<std::string> descriptions, configurations;

    const auto names = [&] {
        std::string text;
        for (const std::string& d : descriptions) {
            // "Name = " has 7 characters, so position 7 holds the device's letter: "Name = t"
            // gives t, and the joined letters show the order.
            text += d.substr(7, 1);
        }
        return text;
    };
    ASSERT_EQ(enumerateTabletsFrom(mTable, nullptr, nullptr, &descriptions, &configurations), 2);
    EXPECT_EQ(names(), "at");
    // The lower case spelling still finds Tolvane. Row 1 then moves ahead of row 0, and the count
    // of 2 shows that it is not listed a second time.
    firstWT("tolvane");
    ASSERT_EQ(enumerateTabletsFrom(mTable, nullptr, nullptr, &descriptions, &configurations), 2);
    EXPECT_EQ(names(), "ta");
    // A module without an enumerator changes nothing; nor one of no row.
    for (const char* module : {"ModC", "Elsewhere"}) {
        firstWT(module);
        ASSERT_EQ(enumerateTabletsFrom(mTable, nullptr, nullptr, &descriptions, &configurations), 2);
        EXPECT_EQ(names(), "at") << module;
    }
    // A class that finds nothing or fails adds nothing and stops nothing.
    resultOf(0) = -29;
    EXPECT_EQ(enumerateTabletsFrom(mTable, nullptr, nullptr, &descriptions, &configurations), 1);
    EXPECT_EQ(names(), "t");
}

TEST(ProcessClassTable, MadeOnceWhatEverThreadComesFirst)
{
    std::vector<const KVTabletClassTable*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes a slot of its own and the vector keeps its size, so no lock is
        // needed; the slots are read after the joins.
        threads.emplace_back([&seen, i] { seen[i] = &tabletClassTable(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const KVTabletClassTable* table : seen) {
        EXPECT_EQ(table, seen[0]);
    }
    EXPECT_EQ(getTabletClassCount(), static_cast<int>(seen[0]->size()));
    EXPECT_EQ(getTabletClassName(getTabletClassCount()), nullptr);
    EXPECT_EQ(getTabletModulName(-1), nullptr);
}

// The rows' order is the order of auto-detection and of the device list.
TEST(ProcessClassTable, RowsInTheirDetectionOrder)
{
    const char* const rows[][2] = {
        {"Nimbet", "KVTabletNimbet"},          {"KV_HidDrv", "KVTabletHidDrv"},
        {"Gravlin", "KVTabletInterlink"},      {"KV_SoDrv", "KVTabletStepOver"},
        {"Wintab32", "KVTabletWacom"},         {"Tolvane", "KVTabletWTavrine"},
        {"KV_TzDrv", "KVTabletTopaz"},         {"KV_PadCom", "KVTabletMobinetix"},
        {"KV_RemoteDrv", "KVTabletRemoteTablet"}, {"KV_GenericDrv", "KVTabletGeneric"},
    };
    // ASSERT ends the test here when the count is off, since the loop below indexes the table with
    // operator[], which is not required to check bounds.
    ASSERT_EQ(getTabletClassCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(getTabletModulName(i), rows[i][0]) << i;
        EXPECT_STREQ(getTabletClassName(i), rows[i][1]) << i;
        // Every row makes a pad of its class without loading a module.
        std::unique_ptr<KVTabletIF> pad(tabletClassTable()[static_cast<size_t>(i)].m_factory(""));
        EXPECT_NE(pad, nullptr) << i;
    }
    // Rows 2 and 8 cannot list their devices.
    EXPECT_EQ(tabletClassTable()[1].m_enumerator, nullptr);
    EXPECT_EQ(tabletClassTable()[7].m_enumerator, nullptr);
}

}  // namespace
