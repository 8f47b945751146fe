#include "foundation/text/parse_double.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "foundation/text/decimal_comma_locale_testing.h"

namespace de::quorvel::nubex {
namespace {

uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double fromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct Case {
    const char* text;
    uint64_t bits;
    bool rangeError;
    size_t consumed;
};

const double kInf = std::numeric_limits<double>::infinity();

TEST(ParseDouble, TableOfCases)
{
    const Case cases[] = {
        {"0.1", bitsOf(0.1), false, 3},
        {"1e23", bitsOf(1e23), false, 4},
        // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2: ties to even.
        {"9007199254740993", bitsOf(9007199254740992.0), false, 16},
        // Digits after the 17th are dropped, not rounded.
        {"9007199254740993.0000001", bitsOf(9007199254740992.0), false, 24},
        {"2.2250738585072009e-308", 0x000FFFFFFFFFFFFF, false, 23},  // largest subnormal
        {"2.2250738585072014e-308", 0x0010000000000000, false, 23},  // smallest normal
        {"4.9406564584124654e-324", 1, false, 23},                   // smallest subnormal
        {"2.4703282292062327e-324", 0, true, 23},                    // just below half of it
        {"2.4703282292062328e-324", 1, false, 23},                   // just above half of it
        {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF, false, 22},  // largest finite
        {"1.7976931348623159e308", bitsOf(kInf), true, 22},
        {"-1e309", bitsOf(-kInf), true, 6},
        {"1e-400", 0, true, 6},
        {"0e400", 0, false, 5},
        {"0.000e-999", 0, false, 10},
        {"-0.0", bitsOf(-0.0), false, 4},
        {"-0.000", bitsOf(-0.0), false, 6},
        {"1e99999999999", bitsOf(kInf), true, 13},
        {"1e-99999999999", 0, true, 14},
        // A mantissa without a non-zero digit is zero whatever its exponent.
        {"0e99999999999", 0, false, 13},
        {"-0.00e-99999999999999999999999", bitsOf(-0.0), false, 30},
        // The exponent is far beyond 64 bits; the digits cannot compensate.
        {"0.0000000000000001e99999999999999999999999999", bitsOf(kInf), true, 45},
        {"abc", 0, false, 0},
        {"  12x", bitsOf(12.0), false, 4},
        {"1e+", bitsOf(1.0), false, 1},
        {"1E5", bitsOf(1e5), false, 3},
        {"+.5", bitsOf(0.5), false, 3},
        {"5.", bitsOf(5.0), false, 2},
        {".", 0, false, 0},
        {"-", 0, false, 0},
        {"1.5.2", bitsOf(1.5), false, 3},
        {"12300e-2", bitsOf(123.0), false, 8},
        {"1000000000000000000000000", bitsOf(1e24), false, 25},
        {"123456789012345678901234567890e-10", bitsOf(12345678901234567000.0), false, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* end = nullptr;
        errno = 0;
        const double value = parseDouble(c.text, &end);
        EXPECT_EQ(bitsOf(value), c.bits);
        EXPECT_EQ(errno == ERANGE, c.rangeError);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
    }
}

TEST(ParseDouble, LeavesErrnoAloneWithoutRangeError)
{
    errno = EINVAL;
    EXPECT_EQ(parseDouble("2.5"), 2.5);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(DecimalCommaLocale, ParseDoubleIgnoresTheLocaleDecimalPoint)
{
    const char* text = "0.5,25";
    const char* end = nullptr;
    EXPECT_EQ(parseDouble(text, &end), 0.5);
    EXPECT_EQ(end, text + 3);
}

// Compares with the C library's correctly rounded conversion.
void expectAsStrtod(const char* text)
{
    const uint64_t expected = bitsOf(std::strtod(text, nullptr));
    const uint64_t actual = bitsOf(parseDouble(text));
    if (expected != actual) {
        ADD_FAILURE() << text << ": " << std::hex << actual << " instead of " << expected;
    }
}

TEST(ParseDouble, AgreesWithStrtodOnRandomDecimals)
{
    std::mt19937_64 random(20261214);
    char text[64];
    int failures = 0;
    for (int i = 0; i < 600000 && failures < 10; ++i) {
        // Up to 17 significant digits with the point anywhere, and a decimal
        // exponent that covers the double's whole range, subnormals included.
        const int digitCount = 1 + static_cast<int>(random() % 17);
        char digits[18];
        for (int d = 0; d < digitCount; ++d) {
            digits[d] = static_cast<char>('0' + random() % 10);
        }
        digits[0] = static_cast<char>('1' + random() % 9);
        digits[digitCount] = 0;
        const int pointAt = static_cast<int>(random() % (digitCount + 1));
        const int exponent = static_cast<int>(random() % 680) - 350;
        std::snprintf(text, sizeof text, "%s%.*s.%se%d", (random() & 1) != 0 ? "-" : "", pointAt, digits,
                      digits + pointAt, exponent);
        const uint64_t before = bitsOf(std::strtod(text, nullptr));
        if (before != bitsOf(parseDouble(text))) {
            expectAsStrtod(text);
            ++failures;
        }
    }
}

TEST(ParseDouble, AgreesWithStrtodAroundTheShortNumberRoute)
{
    // Short decimals take a route of their own: up to 15 significant digits
    // with a decimal exponent of at most 22 either way. Texts on both sides of
    // those bounds, with leading and trailing zeros that do not count, and
    // mantissas of all nines and of powers of two near 2^53.
    std::mt19937_64 random(1533);
    char text[96];
    int failures = 0;
    for (int i = 0; i < 400000 && failures < 10; ++i) {
        const int digitCount = 1 + static_cast<int>(random() % 17);
        char digits[18];
        for (int d = 0; d < digitCount; ++d) {
            digits[d] = static_cast<char>(random() % 4 == 0 ? '9' : '0' + random() % 10);
        }
        digits[0] = static_cast<char>('1' + random() % 9);
        digits[digitCount] = 0;
        if (i % 16 == 0) {
            std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>((uint64_t{1} << 53) - 8 + random() % 16));
        }
        const int length = static_cast<int>(std::strlen(digits));
        const int pointAt = static_cast<int>(random() % (length + 1));
        const int exponent = static_cast<int>(random() % 61) - 30;
        const char* zeros = "000";
        std::snprintf(text, sizeof text, "%s%.*s%.*s.%s%.*se%d", (random() & 1) != 0 ? "-" : "",
                      static_cast<int>(random() % 3), zeros, pointAt, digits, digits + pointAt,
                      static_cast<int>(random() % 3), zeros, exponent);
        if (bitsOf(std::strtod(text, nullptr)) != bitsOf(parseDouble(text))) {
            expectAsStrtod(text);
            ++failures;
        }
    }
}

TEST(ParseDouble, AgreesWithStrtodOnPrintedDoubles)
{
    // Random bit patterns (every finite double, subnormals included) printed
    // with 1 to 17 significant digits: exact texts and near ties.
    std::mt19937_64 random(4711);
    char text[64];
    int failures = 0;
    for (int i = 0; i < 500000 && failures < 10; ++i) {
        const double value = fromBits(random() & 0x7FFFFFFFFFFFFFFF);
        if (!std::isfinite(value)) {
            continue;
        }
        std::snprintf(text, sizeof text, "%.*e", static_cast<int>(random() % 17), value);
        if (bitsOf(std::strtod(text, nullptr)) != bitsOf(parseDouble(text))) {
            expectAsStrtod(text);
            ++failures;
        }
    }
}

}  // namespace
}  // namespace de::quorvel::nubex
