/*
 * Checks the argument cursor by walking one list to its end and past it, and the integer parser by
 * a table of accepted and refused texts.
 */
#include "foundation/base/cmd_line.h"

#include <gtest/gtest.h>

#include <string>

namespace de::quorvel::nubex {
namespace {

TEST(CmdLine, OptionsArgumentsAndTheEnd)
{
    // "-x" is taken as an argument and the lone "-" as an option: what counts is the getter
    // called, not only the text.
    char a0[] = "-c", a1[] = "-x", a2[] = "file", a3[] = "-";
    char* arguments[] = {a0, a1, a2, a3, nullptr};
    CmdLine line(arguments);
    EXPECT_STREQ("-c", line.getOption());
    EXPECT_STREQ("-x", line.getArgument());  // an argument may look like an option
    EXPECT_EQ(nullptr, line.getOption());    // "file" is no option and stays
    // "file" is still untaken, because the getOption that refused it did not move the cursor.
    EXPECT_THROW(line.end(), CmdLineError);
    EXPECT_STREQ("file", line.optionalArgument());
    EXPECT_STREQ("-", line.getOption());
    line.end();
    // Repeated calls at the end must keep answering null and not read beyond the list.
    EXPECT_EQ(nullptr, line.getOption());
    EXPECT_EQ(nullptr, line.optionalArgument());
    try {
        line.getArgument();
        FAIL() << "no error";
    } catch (const CmdLineError& e) {
        EXPECT_STREQ("missing argument", e.what());
    }
    char* rest[] = {a2, nullptr};
    try {
        CmdLine(rest).end();
        FAIL() << "no error";
    } catch (const CmdLineError& e) {
        EXPECT_STREQ("too many arguments", e.what());
    }
}

TEST(CmdLine, ToIntegerTakesOnlyWholeNumbersInRange)
{
    // The refused texts cover different causes: 100000 and -1 are out of range, "0x10" stops at
    // the x, "12 " has a blank behind it, and the 20-digit number overflows long.
    const struct {
        const char* text;
        int value;  // -99 for "invalid integer"
    } cases[] = {
        {"0", 0},      {"99999", 99999}, {" 12", 12},  {"+7", 7},    {"100000", -99}, {"-1", -99},
        {"5x", -99},   {"", -99},        {" ", -99},   {"0x10", -99}, {"12 ", -99},
        {"99999999999999999999", -99},
    };
    for (const auto& c : cases) {
        if (c.value == -99) {
            try {
                CmdLine::toInteger(c.text, 0, 99999);
                ADD_FAILURE() << "accepted \"" << c.text << '"';
            } catch (const CmdLineError& e) {
                EXPECT_STREQ("invalid integer", e.what()) << c.text;
            }
        } else {
            EXPECT_EQ(c.value, CmdLine::toInteger(c.text, 0, 99999)) << c.text;
        }
    }
    EXPECT_EQ(-5, CmdLine::toInteger("-5", -10, 10));
}

}  // namespace
}  // namespace de::quorvel::nubex
