#pragma once
// Eight bytes at a time (sixteen where SSE2 is at hand): the scans of
// string contents in the tokenizer and the writer skip whole words of bytes
// that need no attention.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Skips whole blocks of sixteen bytes that stand for themselves in a JSON
// string (none below 0x20, no quotation mark, no backslash); stops at the
// first block with another byte, or fewer than sixteen before the end. Bit 7
// of seen is set when a byte skipped has it (a byte beyond ASCII). Without
// SSE2, skips nothing.
inline const unsigned char* skipPlainBlocks(const unsigned char* p, const unsigned char* end, unsigned char* seen)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    __m128i skipped = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A byte is at most 0x1F (unsigned) when the smaller of it and 0x1F is the byte.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        const __m128i special =
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (_mm_movemask_epi8(special) != 0) {
            break;
        }
        skipped = _mm_or_si128(skipped, bytes);
        p += 16;
    }
    if (_mm_movemask_epi8(skipped) != 0) {
        *seen |= 0x80;
    }
#else
    (void)end;
    (void)seen;
#endif
    return p;
}

}  // namespace de::quorvel::nubex
