#pragma once
// The storage both Unicode string classes share: a malloc'd buffer of code
// units (UTF-16 units or code points) that holds the text and one
// terminating zero element, its length (embedded zeros counted) and its
// capacity (the terminator's place included). The buffer grows by half its
// size at least and never shrinks.
#include <cstddef>
#include <string>

#include "foundation/base/non_copyable.h"
#include "foundation/text/unicode_string_base.h"

namespace de::quorvel::nubex {

template <typename Char>
class UnicodeText : public UnicodeStringBase, private NonCopyable {
public:
    ~UnicodeText() override;

    // The zero-terminated text; a static empty text while no buffer exists.
    const Char* getString() const;
    size_t getLength() const { return mLength; }
    size_t getCapacity() const { return mCapacity; }
    // Makes room for a text of n elements. Throws Overflow when n + 1 reaches
    // the class's largest capacity and std::bad_alloc, with the buffer
    // intact, when memory runs out.
    void alloc(size_t n);
    // alloc, and terminates the buffer while the text is empty.
    void reserve(size_t n);
    // Length 0; the buffer is kept.
    void clear() { setEmpty(); }

protected:
    UnicodeText() = default;

    // Appends units; they may lie inside this text's own buffer.
    void appendUnits(const Char* units, size_t count);
    void appendUnit(Char unit) { appendUnits(&unit, 1); }
    // Appends a code point: one element, or a surrogate pair for a code above
    // 0xFFFF in a UTF-16 text.
    void appendCode(char32_t code);
    // Length 0; the buffer is kept.
    void setEmpty();
    void swapText(UnicodeText& other);
    // Replaces the text by the strictly decoded UTF-8 bytes; the old text is
    // kept when they are invalid.
    void replaceFromUtf8(const char* bytes, size_t length);

private:
    Char* mBuffer = nullptr;
    size_t mLength = 0;
    size_t mCapacity = 0;
};

}  // namespace de::quorvel::nubex
