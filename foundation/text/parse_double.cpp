#include "foundation/text/parse_double.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>

#include "foundation/text/big_unsigned.h"

namespace de::quorvel::nubex {

namespace {

constexpr int kSignificandBits = 53;
constexpr int kDigitsKept = 17;
constexpr int kLargestDecimalExponent = 308;
constexpr int kSmallestDecimalExponent = -324;
constexpr int kLargestBiasedExponent = 2046;
// Exponent digits beyond this magnitude cannot change the outcome: no text
// has enough digits to bring such an exponent back into range.
constexpr int64_t kExponentLimit = 100000000000000000;

// Clinger's fast path: a decimal of up to 15 significant digits is an integer
// below 2^53, which a double holds exactly, and so are the powers of ten up to
// 10^22 (5^22 < 2^53). One multiplication or division of the two, which the
// hardware rounds correctly (to nearest, ties to even), then gives the
// correctly rounded value of the decimal itself.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double");
constexpr int kFastPathDigits = 15;
constexpr int kFastPathExponent = 22;
constexpr double kPowersOfTen[kFastPathExponent + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

double assemble(bool negative, uint64_t biasedExponent, uint64_t significand)
{
    const uint64_t bits = (uint64_t{negative} << 63) | (biasedExponent << 52) | (significand & ((uint64_t{1} << 52) - 1));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double signedZero(bool negative)
{
    return negative ? -0.0 : 0.0;
}

double signedInfinity(bool negative)
{
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

// A rounded significand before assembly: the value is
// significand * 2^(biasedExponent - 1075), or a subnormal for exponent 0.
struct Rounded {
    uint64_t significand;
    int64_t biasedExponent;
};

// Rounds to nearest, ties to even; leftover is -1, 0 or 1 as the dropped
// part is below, at or above half a unit.
Rounded roundSignificand(Rounded r, int leftover)
{
    if (leftover > 0 || (leftover == 0 && (r.significand & 1) != 0)) {
        if ((r.significand & ((uint64_t{1} << 52) - 1)) == (uint64_t{1} << 52) - 1) {
            // The carry leaves the 53 bits of a normal number, or makes the
            // largest subnormal the smallest normal number.
            r.significand = uint64_t{1} << 52;
            r.biasedExponent += 1;
        } else {
            r.significand += 1;
        }
    }
    return r;
}

// digits * 10^exponent, digits below 10^17, exponent >= 0.
Rounded scaleUp(const BigUnsigned& digits, int exponent)
{
    BigUnsigned product = digits;
    product.multiplyPowerOfFive(exponent);
    const int bits = product.bitLength();
    if (bits <= kSignificandBits) {
        return {product.low64() << (kSignificandBits - bits), 1022 + exponent + bits};
    }
    BigUnsigned top;
    product.splitAt(bits - kSignificandBits, &top);
    const int leftover = compareWithPowerOfTwo(product, bits - kSignificandBits - 1);
    return roundSignificand({top.low64(), 1022 + exponent + bits}, leftover);
}

// digits * 10^exponent, digits below 10^17, exponent < 0.
Rounded scaleDown(BigUnsigned digits, int exponent)
{
    BigUnsigned divisor;
    divisor.setWord(1);
    divisor.multiplyPowerOfFive(-exponent);
    int w = digits.bitLength() - divisor.bitLength();
    if (1022 + exponent + w < 1) {
        // A subnormal result, or one at the boundary of the normal range.
        w = -1021 - exponent;
    }
    if (w < kSignificandBits) {
        digits.shiftLeft(kSignificandBits - w);
    } else if (w > kSignificandBits) {
        divisor.shiftLeft(w - kSignificandBits);
    }
    BigUnsigned quotient;
    BigUnsigned remainder;
    divide(digits, divisor, &quotient, &remainder);
    int64_t biasedExponent;
    const int quotientBits = quotient.bitLength();
    if (quotientBits == kSignificandBits + 1) {
        if (1022 + exponent + w >= kLargestBiasedExponent) {
            return {0, kLargestBiasedExponent + 1};
        }
        divisor.shiftLeft(1);
        divide(digits, divisor, &quotient, &remainder);
        biasedExponent = 1023 + exponent + w;
    } else if (quotientBits == kSignificandBits) {
        biasedExponent = 1022 + exponent + w;
    } else {
        biasedExponent = 1021 + exponent + w;
    }
    remainder.shiftLeft(1);
    return roundSignificand({quotient.low64(), biasedExponent}, compare(remainder, divisor));
}

}  // namespace

DecimalConversion convertDecimal(const char* text)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }

    // Mantissa: digits with at most one point.
    const char* mantissa = p;
    int64_t fractionDigits = 0;
    bool point = false;
    bool anyDigit = false;
    for (;; ++p) {
        if (isDigit(*p)) {
            anyDigit = true;
            fractionDigits += point ? 1 : 0;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit) {
        return {0.0, text, false};
    }
    const char* mantissaEnd = p;

    // Exponent, saturated far beyond any reachable range.
    int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        const bool negativeExponent = *q == '-';
        if (*q == '+' || *q == '-') {
            ++q;
        }
        if (isDigit(*q)) {
            for (; isDigit(*q); ++q) {
                if (exponent < kExponentLimit) {
                    exponent = exponent * 10 + (*q - '0');
                }
            }
            exponent = negativeExponent ? -exponent : exponent;
            p = q;
        }
    }
    const char* end = p;

    // The significant digits run from the first to the last non-zero digit.
    const char* first = mantissa;
    while (first != mantissaEnd && (*first == '0' || *first == '.')) {
        ++first;
    }
    if (first == mantissaEnd) {
        return {signedZero(negative), end, false};
    }
    const char* last = mantissaEnd - 1;
    int64_t decimalExponent = exponent - fractionDigits;
    for (; *last == '0' || *last == '.'; --last) {
        decimalExponent += *last == '0' ? 1 : 0;
    }
    const bool pointInside = point && std::memchr(first, '.', last - first) != nullptr;
    const int64_t significantDigits = (last - first + 1) - (pointInside ? 1 : 0);
    if (significantDigits <= kFastPathDigits && decimalExponent >= -kFastPathExponent &&
        decimalExponent <= kFastPathExponent) {
        uint64_t integer = 0;
        for (const char* d = first; d <= last; ++d) {
            if (*d != '.') {
                integer = integer * 10 + static_cast<uint64_t>(*d - '0');
            }
        }
        const double value = decimalExponent < 0 ? static_cast<double>(integer) / kPowersOfTen[-decimalExponent]
                                                 : static_cast<double>(integer) * kPowersOfTen[decimalExponent];
        return {negative ? -value : value, end, false};
    }
    const int64_t kept = significantDigits < kDigitsKept ? significantDigits : kDigitsKept;
    decimalExponent += significantDigits - kept;

    if (kept + decimalExponent - 1 > kLargestDecimalExponent) {
        return {signedInfinity(negative), end, true};
    }
    if (kept + decimalExponent < kSmallestDecimalExponent) {
        return {signedZero(negative), end, true};
    }

    // Collect the kept digits, up to nine at a time.
    BigUnsigned digits;
    digits.setWord(0);
    uint32_t accumulator = 0;
    uint32_t multiplier = 1;
    int64_t collected = 0;
    for (const char* d = first; collected < kept; ++d) {
        if (*d == '.') {
            continue;
        }
        accumulator = accumulator * 10 + static_cast<uint32_t>(*d - '0');
        multiplier *= 10;
        ++collected;
        if (multiplier == 1000000000 || collected == kept) {
            digits.multiplyAdd(multiplier, accumulator);
            accumulator = 0;
            multiplier = 1;
        }
    }

    const int scale = static_cast<int>(decimalExponent);
    const Rounded r = scale >= 0 ? scaleUp(digits, scale) : scaleDown(digits, scale);
    if (r.biasedExponent > kLargestBiasedExponent) {
        return {signedInfinity(negative), end, true};
    }
    if (r.significand == 0) {
        return {signedZero(negative), end, true};
    }
    return {assemble(negative, static_cast<uint64_t>(r.biasedExponent), r.significand), end, false};
}

double parseDouble(const char* text, const char** end)
{
    const DecimalConversion result = convertDecimal(text);
    if (end != nullptr) {
        *end = result.end;
    }
    if (result.rangeError) {
        errno = ERANGE;
    }
    return result.value;
}

}  // namespace de::quorvel::nubex
