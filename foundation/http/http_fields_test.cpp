/*
 * Checks the field list through its public calls only: adding and looking up, reading a value as a
 * number, and finding a token in comma-separated lists. The tests build a fresh list in place and
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "foundation/base/exception.h"
#include "foundation/http/http_fields.h"

namespace de::quorvel::nubex {
namespace {

TEST(HTTPFields, KeepsOrderAndDuplicatesAndFindsIgnoringCase)
{
    HTTPFields fields;
    fields.addField("Content-Length", "12");
    fields.addField(std::string("X-A"), std::string("1"));
    // The number overload stores text, so the value reads back as "2" below. The name differs from
    // "X-A" only in case and still becomes a field of its own.
    fields.addField("x-a", 2UL);
    EXPECT_EQ(0, fields.findField("content-length"));
    EXPECT_EQ(1, fields.findField("X-a"));
    EXPECT_EQ(-1, fields.findField("Content"));
    EXPECT_EQ("2", fields.getFieldvalue(2));
    EXPECT_EQ("x-a", fields.getFieldname(2));
    std::string text = "head\r\n";
    fields.appendTo(text);
    EXPECT_EQ("head\r\nContent-Length: 12\r\nX-A: 1\r\nx-a: 2\r\n", text);
    // Caught by hand because the message is checked as well as the type.
    try {
        fields.getFieldvalue(3);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ("HTTPFields::getFieldvalue(): invalid argument aIndex", e.what());
    }
    EXPECT_THROW(fields.getFieldvalue(-1), InvalidArgument);
}

struct UnsignedCase {
    const char* value;
    bool valid;
    uint32_t number;
};

TEST(HTTPFields, ValueAsUnsigned)
{
    const UnsignedCase cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"42 \t\r\n", true, 42},
        {"  7", true, 7},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},       // beyond 32 bits: not wrapped
        {"99999999999999999999", false, 0},
        {"-1", false, 0},               // a sign is not a length
        {"+5", false, 0},
        {"", false, 0},
        {"12a", false, 0},
        {"1 2", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        HTTPFields fields;
        fields.addField("Content-Length", c.value);
        // A start value that no row expects, so a valid row passes only if the call really wrote
        // its number.
        uint32_t number = 12345;
        EXPECT_EQ(c.valid, fields.getFieldvalueAsUnsigned("content-length", number)) << c.value;
        if (c.valid) {
            EXPECT_EQ(c.number, number) << c.value;
        }
    }
    // In an empty list index 0 is as much outside as -1.
    HTTPFields fields;
    uint32_t number = 0;
    EXPECT_FALSE(fields.getFieldvalueAsUnsigned("Missing", number));
    EXPECT_FALSE(fields.getFieldvalueAsUnsigned(-1, number));
    EXPECT_FALSE(fields.getFieldvalueAsUnsigned(0, number));
}

TEST(HTTPFields, FindsTokensInListsOfEveryFieldOfTheName)
{
    HTTPFields fields;
    fields.addField("Connection", "keep-alive , Close");
    fields.addField("X", "close");
    fields.addField("connection", "Upgrade,,te");
    // Starting at 1 skips the match at 0 and finds the lower-case one at 2; starting at 3, behind
    // the last field, finds nothing.
    EXPECT_EQ(2, fields.findField("Connection", 1));
    EXPECT_EQ(-1, fields.findField("Connection", 3));
    EXPECT_EQ(-1, fields.findField("Connectio"));
    EXPECT_EQ(-1, fields.findField("Connections"));
    EXPECT_TRUE(fields.hasToken("Connection", "close"));
    EXPECT_TRUE(fields.hasToken("Connection", "KEEP-ALIVE"));
    EXPECT_TRUE(fields.hasToken("Connection", "upgrade"));
    EXPECT_TRUE(fields.hasToken("Connection", "te"));
    EXPECT_FALSE(fields.hasToken("Connection", "clos"));
    EXPECT_FALSE(fields.hasToken("Connection", "closed"));
    // The value is split at its commas before comparing, so a token that itself holds a comma
    // matches no element.
    EXPECT_FALSE(fields.hasToken("Connection", "keep-alive , close"));
    EXPECT_FALSE(fields.hasToken("Missing", "close"));
}

}  // namespace
}  // namespace de::quorvel::nubex
