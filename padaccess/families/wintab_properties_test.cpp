// The tablet properties: lookups by size in the built-in tables, the rows an
// administrator adds in "Tablet.ini", and the Plug and Play id that Wintab32
// answers.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "padaccess/testing/simpad_fixture.h"
#include "padaccess/families/tablet_families.h"
#include "padaccess/wintab/wintab_properties.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;

// A size matches in either orientation, as 220 x 139 and 139 x 220 show, but without tolerance:
// 126 x 96 is found and 126 x 97 is not. A sample rate of -1 appears where the row names none.
TEST(WintabProperties, BuiltInRowsFoundByExactSize)
{
    const struct {
        int width, height;
        const char* name;  // null: none
        int device, lcd, sampleRate;
    } cases[] = {
        {220, 139, "Wacom DTU-1031", 5, 2, -1},
        {139, 220, "Wacom DTU-1031", 5, 2, -1},
        {126, 96, "Wacom Intuos", 1, 0, 200},
        {126, 97, nullptr, 0, 0, 0},
        {147, 91, "Wacom Bamboo", 23, 0, -1},
        {82, 63, "MotionTouch Digitizer LCD", 13, 1, -1},
        {212, 159, "Desko SP 500", 5, 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        WintabProperties row;
        // The row is compared only when one is expected; after a failed lookup its content does
        // not matter.
        ASSERT_EQ(findWintabProperties(c.width, c.height, &row), c.name != nullptr);
        if (c.name == nullptr) {
            continue;
        }
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.device, c.device);
        EXPECT_EQ(row.lcd, c.lcd);
        EXPECT_EQ(row.sampleRate, c.sampleRate);
        EXPECT_EQ(row.driver, 1);
    }
    WintabProperties row;
    ASSERT_TRUE(findWintabProperties(346, 195, &row));
    // Both sizes are in the tables, but only the first row counts as a tablet PC display, so
    // finding a row does not settle that question.
    EXPECT_TRUE(isTabletPCDisplay(row));
    ASSERT_TRUE(findWintabProperties(271, 204, &row));
    EXPECT_FALSE(isTabletPCDisplay(row));
    EXPECT_EQ(row.toString(),
              "WintabProperties: Name: Wacom PL400, Width: 271[mm], Height 204[mm], Resolution: 1200, Driver: 1, "
              "Device: 5, Lcd: 2");
}

// The rows of a "[WINTABPROPS]" section given as text.
WintabPropertyTables fromSection(const std::string& text)
{
    // Uses EXPECT and not ASSERT, because a fatal assertion returns without a value and this
    // function must return the tables.
    ConfigData* config = nullptr;
    EXPECT_EQ(cfg_initstr(&config, text.c_str()), 0);
    EXPECT_EQ(cfg_setsection(config, "WINTABPROPS"), 0);
    // The configuration is freed before the tables are used, so their rows must hold copies of the
    // text.
    WintabPropertyTables tables = buildWintabProperties(config);
    cfg_free(&config);
    return tables;
}

TEST(WintabProperties, FileRowsAddNewSizesOnly)
{
    // Must exist before the tables are built, since the messages checked at the end are written
    // during that step.
    utility_test::LogCapture log;
    const WintabPropertyTables tables = fromSection(
        "[WINTABPROPS]\n"
        "WTDevice_0 = 300; 200; -1; 1200; 5; 2; My Display\n"
        "WTDevice_1 = 271; 204; -1; 600; 7; 0; Not the PL400\n"
        "WTDevice_2 = 0; 100; -1; 600; 7; 0; Flat\n"
        "WTDevice_3 = 10; 10; 1; 2\n"
        "WTDevice_4 = 300; 200; 100; 600; 9; 0; Second of the size\n"
        "WTDevice_5 = 310; 210; 133; -1; 3; 1; After the short one\n");
    // Of six rows two remain, 0 and 5. Row 1 repeats a built-in size, row 2 has no width, row 3
    // has too few fields, and row 4 repeats the size of row 0. Row 5 shows that a rejected row
    // does not stop the reading.
    ASSERT_EQ(tables.tables[3].size(), 2u);
    WintabProperties row;
    ASSERT_TRUE(tables.find(300, 200, &row));
    EXPECT_EQ(row.name, "My Display");
    EXPECT_EQ(row.device, 5);
    EXPECT_EQ(row.lcd, 2);
    EXPECT_EQ(row.resolution, 1200);
    // The built-in row wins over the file's row of the same size.
    ASSERT_TRUE(tables.find(271, 204, &row));
    EXPECT_EQ(row.name, "Wacom PL400");
    ASSERT_TRUE(tables.find(310, 210, &row));
    EXPECT_EQ(row.sampleRate, 133);
    EXPECT_FALSE(tables.find(10, 10, &row));
    std::string text;
    for (const std::string& line : log.messages()) {
        text += line;
    }
    EXPECT_NE(text.find("4 initWintabProperties(): adding WintabDevice from ini-file: WintabProperties: Name: My "
                        "Display, Width: 300[mm], Height 200[mm], Resolution: 1200, Driver: 1, Device: 5, Lcd: 2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2 initWintabProperties(): found ill formed WintabDevice in ini-file: WintabProperties: "
                        "Name: Flat, Width: 0[mm]"),
              std::string::npos);
}

// Reading stops at the first missing number: WTDevice_1 does not exist, so WTDevice_2 is not
// reached although it is well formed.
TEST(WintabProperties, AGapInTheNumberingEndsTheFileRows)
{
    const WintabPropertyTables tables = fromSection(
        "[WINTABPROPS]\n"
        "WTDevice_0 = 300; 200; -1; 1200; 5; 2; First\n"
        "WTDevice_2 = 400; 300; -1; 1200; 5; 2; Behind the gap\n");
    ASSERT_EQ(tables.tables[3].size(), 1u);
    EXPECT_EQ(tables.tables[3][0].name, "First");
}

// Needs the simulated modules because the ID comes from a Wintab32 call and not from the tables.
class PlugAndPlayId : public pad_test::SimpadFixture {};

TEST_F(PlugAndPlayId, AskedOfWintab32WithinTheCallersBuffer)
{
    flavour("wintab32");
    script("Wintab32", "info 99 19 text WACf00c\n");
    // Without a buffer the result is 255, whatever the length of the scripted ID.
    EXPECT_EQ(retrieveWintabPNPID(nullptr), 255);
    char buffer[256] = {};
    // The length includes the terminating zero: seven characters give 8.
    EXPECT_EQ(retrieveWintabPNPID(buffer), 8);
    EXPECT_STREQ(buffer, "WACf00c");
    KVTabletNimbet nimbet;
    std::string id;
    EXPECT_EQ(nimbet.getPnPID(id), 0);
    EXPECT_EQ(id, "WACf00c");

    // An id longer than the buffer is refused, not copied over its end.
    script("Wintab32", "info 99 19 text " + std::string(300, 'x') + "\n");
    // Filled with '#' throughout, so an untouched first character shows that the refused ID was
    // not copied, not even in part.
    char guarded[257];
    std::fill(std::begin(guarded), std::end(guarded), '#');
    EXPECT_EQ(retrieveWintabPNPID(guarded), 0);
    EXPECT_EQ(guarded[0], '#');

    script("Wintab32", "info 99 19 none\n");
    EXPECT_EQ(retrieveWintabPNPID(buffer), 0);
    // Having no ID is an error for the tablet method, while the function below it reports just a
    // length of 0.
    EXPECT_EQ(nimbet.getPnPID(id), -9);
}

}  // namespace
