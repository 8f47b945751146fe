#include "foundation/base/format_to_memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/base/exception.h"

namespace nubex = de::quorvel::nubex;
using nubex::FormatToMemory;

namespace {

// Behaves like the older C libraries' _vsnprintf: a text that does not fit
// gives -1 and the buffer is filled without a terminating NUL.
int legacyFormatter(char* buffer, size_t size, const char* format, va_list arguments)
{
    va_list measure;
    va_copy(measure, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0)
        return -1;
    std::vector<char> text(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    const size_t stored = std::min(size, static_cast<size_t>(needed));
    std::memcpy(buffer, text.data(), stored);
    if (static_cast<size_t>(needed) > size)
        return -1;
    if (stored < size)
        buffer[stored] = '\0';
    return needed;
}

int standardFormatter(char* buffer, size_t size, const char* format, va_list arguments)
{
    return std::vsnprintf(buffer, size, format, arguments);
}

// Formatters that answer the truncation probe ("123456") correctly but then
// misbehave: each returns the given value for any other format.
int (*gAnswer)(size_t size) = nullptr;

int misbehavingStandard(char* buffer, size_t size, const char* format, va_list arguments)
{
    if (std::strcmp(format, "123456") == 0)
        return std::vsnprintf(buffer, size, format, arguments);
    return gAnswer(size);
}

int misbehavingLegacy(char* buffer, size_t size, const char* format, va_list arguments)
{
    if (std::strcmp(format, "123456") == 0)
        return legacyFormatter(buffer, size, format, arguments);
    return gAnswer(size);
}

int format(FormatToMemory& formatter, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = formatter.vformat(format, arguments);
    va_end(arguments);
    return length;
}

struct Mode {
    const char* name;
    FormatToMemory::BoundedFormatter formatter;
};

const Mode kModes[] = {{"standard", standardFormatter}, {"legacy", legacyFormatter}};

}  // namespace

TEST(FormatString, FormatsArguments)
{
    EXPECT_EQ("5-x", nubex::formatString("%d-%s", 5, "x"));
    EXPECT_EQ("", nubex::formatString("%s", ""));
}

TEST(FormatString, LongTextsKeepTheirArguments)
{
    // The second formatting pass must see the arguments from the start again.
    const std::string text(1000, 'a');
    EXPECT_EQ(text + "|42|end", nubex::formatString("%s|%d|%s", text.c_str(), 42, "end"));
}

TEST(FormatString, EncodingFailureIsReported)
{
    // Not representable in the "C" locale the tests run in.
    try {
        nubex::formatString("%ls", L"\u00e9");
        FAIL() << "no exception";
    } catch (const nubex::EncodingError& e) {
        EXPECT_STREQ("FormatToMemory::vformat(): vsnprintf() failed", e.what());
    }
}

// Text length, and the buffer size after formatting it into a fresh object
// without a limit: the standard mode grows once to the exact size, the legacy
// mode doubles.
struct GrowthCase {
    int length;
    int standardCapacity;
    int legacyCapacity;
};

TEST(FormatToMemory, GrowsTheBufferAsTheTextNeeds)
{
    const GrowthCase cases[] = {
        {0, 128, 128},   {1, 128, 128},   {127, 128, 128},   {128, 129, 256},
        {255, 256, 256}, {256, 257, 512}, {5000, 5001, 8192},
    };
    for (const Mode& mode : kModes) {
        for (const GrowthCase& c : cases) {
            SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(c.length));
            FormatToMemory formatter(0, mode.formatter);
            // The last character comes from an argument after the text, so a
            // second pass over used-up arguments would show.
            const std::string text(static_cast<size_t>(c.length), 'q');
            const std::string head = text.substr(0, text.empty() ? 0 : text.size() - 1);
            const char* fmt = text.empty() ? "" : "%s%c";
            ASSERT_EQ(c.length, format(formatter, fmt, head.c_str(), 'q'));
            EXPECT_EQ(text, formatter.getText());
            EXPECT_EQ(c.length, formatter.getLength());
            EXPECT_EQ(mode.formatter == standardFormatter ? c.standardCapacity : c.legacyCapacity,
                      formatter.getCapacity());
        }
    }
}

TEST(FormatToMemory, ReusesItsBuffer)
{
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        FormatToMemory formatter(0, mode.formatter);
        const std::string text(300, 'r');
        format(formatter, "%s", text.c_str());
        const int capacity = formatter.getCapacity();
        EXPECT_EQ(2, format(formatter, "%d", 12));
        EXPECT_STREQ("12", formatter.getText());
        EXPECT_EQ(capacity, formatter.getCapacity());
    }
}

// Limit, text length, and the resulting buffer size (0: the text is refused).
struct LimitCase {
    int limit;
    int length;
    int standardCapacity;
    int legacyCapacity;
};

TEST(FormatToMemory, KeepsToItsLimit)
{
    const LimitCase cases[] = {
        {10, 9, 10, 10},      // a limit below 128 is the first buffer's size
        {10, 10, 0, 0},       // the NUL needs room too
        {10, 20, 0, 0},
        {1, 0, 1, 1},
        {200, 199, 200, 200}, // legacy: at half the limit or more, the limit is next
        {300, 200, 201, 256}, // legacy: below half the limit, doubling
        {300, 299, 300, 300},
        {300, 300, 0, 0},
    };
    for (const Mode& mode : kModes) {
        for (const LimitCase& c : cases) {
            SCOPED_TRACE(std::string(mode.name) + " limit " + std::to_string(c.limit) + " length " +
                         std::to_string(c.length));
            FormatToMemory formatter(c.limit, mode.formatter);
            const std::string text(static_cast<size_t>(c.length), 'z');
            const int expected = mode.formatter == standardFormatter ? c.standardCapacity : c.legacyCapacity;
            if (expected == 0) {
                try {
                    format(formatter, "%s", text.c_str());
                    FAIL() << "no exception";
                } catch (const nubex::FormatLimitExceeded& e) {
                    EXPECT_STREQ("FormatToMemory::vformat(): maximum buffer size exceeded", e.what());
                }
                EXPECT_EQ(0, formatter.getLength());
                // Still usable afterwards.
                EXPECT_EQ(1, format(formatter, "%c", 'k'));
                EXPECT_STREQ("k", formatter.getText());
            } else {
                EXPECT_EQ(c.length, format(formatter, "%s", text.c_str()));
                EXPECT_EQ(text, formatter.getText());
                EXPECT_EQ(expected, formatter.getCapacity());
            }
        }
    }
}

TEST(FormatToMemory, EmptyFormatGivesEmptyText)
{
    FormatToMemory formatter(0);
    EXPECT_EQ(nullptr, formatter.getText());
    EXPECT_EQ(0, format(formatter, ""));
    ASSERT_NE(nullptr, formatter.getText());
    EXPECT_STREQ("", formatter.getText());
}

TEST(FormatToMemory, RejectsNegativeLimit)
{
    try {
        FormatToMemory formatter(-1);
        FAIL() << "no exception";
    } catch (const nubex::InvalidArgument& e) {
        EXPECT_STREQ("FormatToMemory: invalid argument aLimit", e.what());
    }
}

namespace {

int formatterBroken(char* buffer, size_t, const char*, va_list)
{
    // Neither behaviour: returns 0 and writes nothing.
    buffer[0] = 'x';
    return 0;
}

// Claims to have written more than it was given room for.
int claimsMoreThanGiven(size_t size)
{
    return static_cast<int>(size) + 1;
}

int needsIntMax(size_t)
{
    return INT_MAX;
}

int failsAlways(size_t)
{
    return -1;
}

}  // namespace

TEST(FormatToMemory, RejectsAFormatterOfUnknownBehaviour)
{
    try {
        FormatToMemory formatter(0, formatterBroken);
        FAIL() << "no exception";
    } catch (const nubex::Exception& e) {
        EXPECT_EQ(typeid(nubex::Exception), typeid(e));
        EXPECT_STREQ("FormatToMemory: snprintf() broken", e.what());
    }
}

// Formatters that pass the probe and then misbehave: the failure is named.
struct MisbehaviourCase {
    FormatToMemory::BoundedFormatter formatter;
    int (*answer)(size_t size);
    const std::type_info& type;
    const char* message;
};

TEST(FormatToMemory, ReportsAMisbehavingFormatter)
{
    const MisbehaviourCase cases[] = {
        {misbehavingStandard, failsAlways, typeid(nubex::EncodingError),
         "FormatToMemory::vformat(): vsnprintf() failed"},
        {misbehavingStandard, needsIntMax, typeid(nubex::Exception), "FormatToMemory::vformat(): overflow"},
        {misbehavingStandard, claimsMoreThanGiven, typeid(nubex::Exception),
         "FormatToMemory::vformat(): vsnprintf() is inconsistent"},
        {misbehavingLegacy, claimsMoreThanGiven, typeid(nubex::Exception),
         "FormatToMemory::vformat(): vsnprintf is broken"},
    };
    for (const MisbehaviourCase& c : cases) {
        SCOPED_TRACE(c.message);
        gAnswer = c.answer;
        FormatToMemory formatter(0, c.formatter);
        try {
            format(formatter, "%d", 1);
            FAIL() << "no exception";
        } catch (const nubex::Exception& e) {
            EXPECT_EQ(c.type, typeid(e));
            EXPECT_STREQ(c.message, e.what());
        }
        EXPECT_EQ(0, formatter.getLength());
    }
}
