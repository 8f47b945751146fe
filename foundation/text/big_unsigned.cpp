/*
 * Arithmetic on unsigned integers made of 32-bit words, lowest word first, of which count are in
 * use. Operations leave no zero word on top, so zero has count 0; compare and bitLength depend on
 * that. Powers of five are multiplied in from two tables, powers of two by shiftLeft, and splitAt
 * and divide take values apart again. The asserts mark the capacity limits that callers have to
 * keep.
 */
#include "foundation/text/big_unsigned.h"

#include <array>
#include <cassert>
#include <cstring>

namespace de::quorvel::nubex {

namespace {

// 5^0 to 5^13, one word each.
constexpr uint32_t kSmallPowersOfFive[14] = {1,       5,        25,        125,        625,
                                             3125,    15625,    78125,     390625,     1953125,
                                             9765625, 48828125, 244140625, 1220703125};
// 5^13 = 1220703125 is the last power to fit in 32 bits; 5^14 = 6103515625 does not.
constexpr int kSmallPowerStep = 14;
// 5^(14 m) for m = 1 to 24: conversions of doubles need up to 5^341.
constexpr int kLargePowerCount = 341 / kSmallPowerStep;

void trim(BigUnsigned* value)
{
    while (value->count > 0 && value->words[value->count - 1] == 0) {
        --value->count;
    }
}

// Entry m holds 5^(14 m). The table is built on the first call and shared afterwards; the language
// runs the initialisation of a local static once even when threads race.
const std::array<BigUnsigned, kLargePowerCount + 1>& largePowersOfFive()
{
    static const std::array<BigUnsigned, kLargePowerCount + 1> table = [] {
        std::array<BigUnsigned, kLargePowerCount + 1> powers;
        powers[0].setWord(1);
        for (int m = 1; m <= kLargePowerCount; ++m) {
            powers[m] = powers[m - 1];
            // Two factors of 5^7 = 78125 make one step of 5^14, which is too large for the 32-bit
            // factor.
            powers[m].multiplyAdd(kSmallPowersOfFive[7], 0);
            powers[m].multiplyAdd(kSmallPowersOfFive[7], 0);
        }
        return powers;
    }();
    return table;
}

}  // namespace

int bitLength(uint32_t word)
{
    // __builtin_clz is undefined for 0. For 5 it counts 29 leading zeros, which gives 3.
    return word == 0 ? 0 : 32 - __builtin_clz(word);
}

void BigUnsigned::setWord(uint32_t word)
{
    words[0] = word;
    count = word == 0 ? 0 : 1;
}

void BigUnsigned::setShiftedWord(uint32_t word, int shift)
{
    setWord(word);
    shiftLeft(shift);
}

// Computes value * factor + addend in place. A word product plus a carry stays below 2^64, so the
// next carry fits in 32 bits. For a value of zero the loop is skipped and the addend becomes the
// value.
void BigUnsigned::multiplyAdd(uint32_t factor, uint32_t addend)
{
    uint64_t carry = addend;
    for (int i = 0; i < count; ++i) {
        const uint64_t product = static_cast<uint64_t>(words[i]) * factor + carry;
        words[i] = static_cast<uint32_t>(product);
        carry = product >> 32;
    }
    if (carry != 0) {
        assert(count < kCapacity);
        words[count++] = static_cast<uint32_t>(carry);
    }
    // A factor of 0 leaves zero words that count still covers.
    trim(this);
}

void BigUnsigned::multiply(const BigUnsigned& other)
{
    if (count == 0 || other.count == 0) {
        count = 0;
        return;
    }
    assert(count + other.count <= kCapacity + 1);
    // The product is built apart because both operands are read until the last row; this also lets
    // a value be multiplied by itself. The extra word allows for a top word that may turn out to
    // be zero.
    uint32_t product[kCapacity + 1] = {};
    for (int i = 0; i < count; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < other.count; ++j) {
            // (2^32 - 1)^2 plus two words of 2^32 - 1 is exactly 2^64 - 1, so the sum cannot
            // overflow.
            const uint64_t sum = static_cast<uint64_t>(words[i]) * other.words[j] + product[i + j] + carry;
            product[i + j] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        product[i + other.count] = static_cast<uint32_t>(carry);
    }
    int length = count + other.count;
    while (length > 0 && product[length - 1] == 0) {
        --length;
    }
    assert(length <= kCapacity);
    std::memcpy(words, product, length * sizeof(uint32_t));
    count = length;
}

// bits must not be negative. A shift by 40 moves one whole word and 8 bits. Working from the top
// word down allows this in place, since a word is read before it is overwritten.
void BigUnsigned::shiftLeft(int bits)
{
    if (count == 0 || bits == 0) {
        return;
    }
    const int wordShift = bits / 32;
    const int bitShift = bits % 32;
    const int length = count + wordShift + 1;
    assert(length - 1 <= kCapacity);
    uint32_t top = 0;
    for (int i = count - 1; i >= 0; --i) {
        const uint32_t word = words[i];
        // Shifting a 32-bit word by 32 is undefined, so bitShift 0 is handled apart.
        const uint32_t carried = bitShift == 0 ? 0 : word >> (32 - bitShift);
        if (i == count - 1) {
            // Held back because its place may lie just past the array, which is fine as long as it
            // is zero.
            top = carried;
        } else {
            words[i + wordShift + 1] |= carried;
        }
        words[i + wordShift] = word << bitShift;
    }
    for (int i = 0; i < wordShift; ++i) {
        words[i] = 0;
    }
    if (top != 0) {
        assert(length <= kCapacity);
        words[length - 1] = top;
        count = length;
    } else {
        count = length - 1;
    }
}

// Leaves value mod 2^bits here and puts value / 2^bits into high, which must be another object
// because its count is cleared first. 22 split at 3 bits gives high 2 and leaves 6.
void BigUnsigned::splitAt(int bits, BigUnsigned* high)
{
    const int wordShift = bits / 32;
    const int bitShift = bits % 32;
    high->count = 0;
    for (int i = wordShift; i < count; ++i) {
        uint32_t word = words[i] >> bitShift;
        if (bitShift != 0 && i + 1 < count) {
            word |= words[i + 1] << (32 - bitShift);
        }
        high->words[high->count++] = word;
    }
    trim(high);
    if (wordShift < count) {
        count = wordShift + 1;
        words[wordShift] &= bitShift == 0 ? 0 : (uint32_t{1} << bitShift) - 1;
        trim(this);
    }
}

// 5^30 becomes 5^28 from the large table times 5^2 from the small one. The exponent must not be
// negative and may reach 24 * 14 + 13 = 349.
void BigUnsigned::multiplyPowerOfFive(int exponent)
{
    if (exponent >= kSmallPowerStep) {
        assert(exponent / kSmallPowerStep <= kLargePowerCount);
        multiply(largePowersOfFive()[exponent / kSmallPowerStep]);
    }
    multiplyAdd(kSmallPowersOfFive[exponent % kSmallPowerStep], 0);
}

int BigUnsigned::bitLength() const
{
    return count == 0 ? 0 : 32 * (count - 1) + nubex::bitLength(words[count - 1]);
}

// Gives the value mod 2^64: higher words are dropped.
uint64_t BigUnsigned::low64() const
{
    const uint64_t low = count > 0 ? words[0] : 0;
    const uint64_t high = count > 1 ? words[1] : 0;
    return low | (high << 32);
}

int compare(const BigUnsigned& a, const BigUnsigned& b)
{
    // With no zero words on top, more words mean a larger value.
    if (a.count != b.count) {
        return a.count < b.count ? -1 : 1;
    }
    for (int i = a.count - 1; i >= 0; --i) {
        if (a.words[i] != b.words[i]) {
            return a.words[i] < b.words[i] ? -1 : 1;
        }
    }
    return 0;
}

int compareWithPowerOfTwo(const BigUnsigned& a, int exponent)
{
    // 2^exponent is then below 1, so zero is smaller and other values are larger.
    if (exponent < 0) {
        return a.count != 0 ? 1 : -1;
    }
    // 2^3 has 4 bits: 7 is smaller by its length, 8 is equal, and 9 is larger through its lowest
    // bit.
    const int bits = a.bitLength();
    if (bits != exponent + 1) {
        return bits < exponent + 1 ? -1 : 1;
    }
    // a has the bit of 2^exponent set; it equals 2^exponent when no lower bit is.
    const int topWord = exponent / 32;
    if ((a.words[topWord] & ((uint32_t{1} << (exponent % 32)) - 1)) != 0) {
        return 1;
    }
    for (int i = 0; i < topWord; ++i) {
        if (a.words[i] != 0) {
            return 1;
        }
    }
    return 0;
}

// Long division with a = quotient * b + remainder and remainder < b. A one-word divisor takes a
// short loop; longer ones yield one quotient word per step, from the top down.
void divide(const BigUnsigned& a, const BigUnsigned& b, BigUnsigned* quotient, BigUnsigned* remainder)
{
    assert(b.count > 0);
    if (compare(a, b) < 0) {
        // quotient must not be the same object as a, whose count would be cleared before the copy.
        quotient->count = 0;
        *remainder = a;
        return;
    }
    const int n = b.count;
    const int m = a.count - n;
    if (n == 1) {
        uint64_t rest = 0;
        for (int i = a.count - 1; i >= 0; --i) {
            // rest is below the divisor, so the division result fits in one word.
            const uint64_t current = (rest << 32) | a.words[i];
            quotient->words[i] = static_cast<uint32_t>(current / b.words[0]);
            rest = current % b.words[0];
        }
        quotient->count = a.count;
        trim(quotient);
        remainder->setWord(static_cast<uint32_t>(rest));
        return;
    }
    // Normalise: shift so that the divisor's top word has its highest bit set.
    const int shift = 32 - bitLength(b.words[n - 1]);
    // Shifted copies keep a and b unchanged; rest has an extra word for bits pushed out of a. A
    // top divisor word of 3 has 2 bits, so shift is 30 and it becomes 0xC0000000.
    uint32_t divisor[BigUnsigned::kCapacity];
    uint32_t rest[BigUnsigned::kCapacity + 1];
    for (int i = n - 1; i > 0; --i) {
        divisor[i] = (b.words[i] << shift) | (shift == 0 ? 0 : b.words[i - 1] >> (32 - shift));
    }
    divisor[0] = b.words[0] << shift;
    rest[a.count] = shift == 0 ? 0 : a.words[a.count - 1] >> (32 - shift);
    for (int i = a.count - 1; i > 0; --i) {
        rest[i] = (a.words[i] << shift) | (shift == 0 ? 0 : a.words[i - 1] >> (32 - shift));
    }
    rest[0] = a.words[0] << shift;

    constexpr uint64_t base = uint64_t{1} << 32;
    for (int j = m; j >= 0; --j) {
        // Estimate the quotient word from the top two words of the rest and
        // correct it with the next word.
        const uint64_t top = (static_cast<uint64_t>(rest[j + n]) << 32) | rest[j + n - 1];
        uint64_t estimate = top / divisor[n - 1];
        uint64_t estimateRest = top % divisor[n - 1];
        // With the divisor's highest bit set, the estimate is never too small and at most two too
        // large; this test leaves it at most one too large. Once estimateRest reaches 2^32 the
        // test can no longer hold, and shifting it would overflow.
        while (estimate >= base || estimate * divisor[n - 2] > ((estimateRest << 32) | rest[j + n - 2])) {
            --estimate;
            estimateRest += divisor[n - 1];
            if (estimateRest >= base) {
                break;
            }
        }
        // Subtract estimate * divisor from the rest.
        int64_t borrow = 0;
        int64_t difference;
        for (int i = 0; i < n; ++i) {
            const uint64_t product = estimate * divisor[i];
            difference = rest[i + j] - borrow - static_cast<int64_t>(product & 0xFFFFFFFF);
            rest[i + j] = static_cast<uint32_t>(difference);
            // The product's high half belongs to the next word. A negative difference has a
            // negative upper half, so subtracting that raises the borrow.
            borrow = static_cast<int64_t>(product >> 32) - (difference >> 32);
        }
        difference = rest[j + n] - borrow;
        rest[j + n] = static_cast<uint32_t>(difference);
        quotient->words[j] = static_cast<uint32_t>(estimate);
        if (difference < 0) {
            // The estimate was one too large: add the divisor back once.
            quotient->words[j] -= 1;
            uint64_t carry = 0;
            for (int i = 0; i < n; ++i) {
                const uint64_t sum = static_cast<uint64_t>(rest[i + j]) + divisor[i] + carry;
                rest[i + j] = static_cast<uint32_t>(sum);
                carry = sum >> 32;
            }
            // Unsigned wraparound cancels the borrow that had made the top word negative.
            rest[j + n] += static_cast<uint32_t>(carry);
        }
    }
    quotient->count = m + 1;
    trim(quotient);
    // Shift the rest back.
    for (int i = 0; i < n; ++i) {
        // Scaling both operands left the quotient unchanged but scaled the remainder, so the shift
        // is undone here.
        remainder->words[i] = (rest[i] >> shift) | (shift == 0 ? 0 : rest[i + 1] << (32 - shift));
    }
    remainder->count = n;
    trim(remainder);
}

}  // namespace de::quorvel::nubex
