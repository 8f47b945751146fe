#pragma once
// A fixed-size unsigned big integer for the exact decimal conversion: 32-bit
// words, least significant first, no leading zero word. It lives on the stack
// and never allocates; the conversion's values stay below 845 bits, well
// within the capacity (an operation that would exceed it is a programming
// error, caught by an assertion).
#include <cstdint>

namespace de::quorvel::nubex {

struct BigUnsigned {
    static constexpr int kCapacity = 27;  // 864 bits

    uint32_t words[kCapacity];
    int count = 0;  // 0 for the value zero

    void setWord(uint32_t word);
    // value = word * 2^shift
    void setShiftedWord(uint32_t word, int shift);
    // value = value * factor + addend
    void multiplyAdd(uint32_t factor, uint32_t addend);
    // value = value * other
    void multiply(const BigUnsigned& other);
    void shiftLeft(int bits);
    // Moves value / 2^bits to high and keeps the low bits here.
    void splitAt(int bits, BigUnsigned* high);
    // value = value * 5^exponent
    void multiplyPowerOfFive(int exponent);
    int bitLength() const;
    // The low 64 bits.
    uint64_t low64() const;
};

int bitLength(uint32_t word);

// -1, 0 or 1 as a is below, equal to or above b.
int compare(const BigUnsigned& a, const BigUnsigned& b);
// -1, 0 or 1 as a is below, equal to or above 2^exponent; for a negative
// exponent 1 when a is not zero, else -1.
int compareWithPowerOfTwo(const BigUnsigned& a, int exponent);
// quotient = a / b, remainder = a % b (b not zero); long division in base
// 2^32 with a normalised divisor (Knuth's algorithm D).
void divide(const BigUnsigned& a, const BigUnsigned& b, BigUnsigned* quotient, BigUnsigned* remainder);

}  // namespace de::quorvel::nubex
