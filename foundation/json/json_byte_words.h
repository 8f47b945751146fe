#pragma once
// Eight bytes at a time: the scans of string contents in the tokenizer and
// the writer skip whole words of bytes that need no attention.
#include <cstdint>
#include <cstring>

namespace de::quorvel::nubex {

constexpr uint64_t kByteOnes = 0x0101010101010101;
constexpr uint64_t kByteHighBits = 0x8080808080808080;

inline uint64_t loadByteWord(const unsigned char* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Non-zero exactly when a byte of the word is below 0x20, a quotation mark
// or a backslash: the bytes that cannot stand in a JSON string as they are.
inline uint64_t controlQuoteOrBackslash(uint64_t word)
{
    const uint64_t quote = word ^ (kByteOnes * '"');
    const uint64_t backslash = word ^ (kByteOnes * '\\');
    return (((word - kByteOnes * 0x20) & ~word) | ((quote - kByteOnes) & ~quote) |
            ((backslash - kByteOnes) & ~backslash)) &
           kByteHighBits;
}

}  // namespace de::quorvel::nubex
