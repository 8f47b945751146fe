/*
 * Checks that a memory input stream hands out the bytes that remain, then reports 0, and that
 * positions work past the range of int. Each test builds its stream over a local that outlives it.
 */
#include "foundation/stream/memory_input_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace nubex = de::quorvel::nubex;

TEST(MemoryInputStream, ReadsWhatRemains)
{
    const std::string data("abcd");
    // Braces are needed: with parentheses this line would declare a function with a parameter
    // named data.
    nubex::MemoryInputStream stream{nubex::ConstOctets(data)};
    EXPECT_EQ(4, stream.avail());
    char buffer[10] = {};
    EXPECT_EQ(0, stream.read(buffer, 0));
    EXPECT_EQ(3, stream.read(buffer, 3));
    EXPECT_EQ(3, stream.tell());
    // Asks for 10 bytes with one left: a short read is a normal result, not an error.
    EXPECT_EQ(1, stream.read(buffer + 3, 10));
    EXPECT_EQ(0, std::memcmp("abcd", buffer, 4));
    EXPECT_EQ(0, stream.read(buffer, 10));
    EXPECT_EQ(0, stream.avail());

    stream.seek(4);  // the size itself is a valid position
    EXPECT_EQ(0, stream.read(buffer, 10));
    stream.seek64(1);
    EXPECT_EQ(1, stream.tell64());
    // From position 1 the same bytes can be read again, so reaching the end is not final.
    EXPECT_EQ(3, stream.read(buffer, 10));
    EXPECT_EQ(0, std::memcmp("bcd", buffer, 3));
}

TEST(MemoryInputStream, ShowsWhatRemainsUnread)
{
    const std::string data("abcd");
    nubex::MemoryInputStream stream{nubex::ConstOctets(data)};
    stream.seek(1);
    const nubex::ConstOctets rest = stream.unread();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.data), rest.length), "bcd");
    EXPECT_EQ(1, stream.tell());
    stream.close();
    // close also resets the position, so the view is empty and not computed from the old position
    // 1.
    EXPECT_EQ(0u, stream.unread().length);
}

TEST(MemoryInputStream, ClosedStreamReadsNothing)
{
    const std::string data("abcd");
    nubex::MemoryInputStream stream{nubex::ConstOctets(data)};
    stream.seek(2);
    stream.close();
    char buffer[4];
    EXPECT_EQ(0, stream.read(buffer, 4));
    EXPECT_EQ(0, stream.avail());
    EXPECT_EQ(0, stream.tell());
}

TEST(MemoryInputStream, PositionsBeyond32Bits)
{
    // Only positions are used: nothing is read from the (absent) bytes.
    static const unsigned char anchor = 0;
    const uint64_t size = uint64_t(3) << 30;
    nubex::MemoryInputStream stream{nubex::ConstOctets(&anchor, size)};
    // The size is 3221225472 and INT_MAX is 2147483647, so avail reports the cap.
    EXPECT_EQ(INT_MAX, stream.avail());
    stream.seek64(int64_t(INT_MAX));
    // INT_MAX is the largest position tell can return; one more makes it throw.
    EXPECT_EQ(INT_MAX, stream.tell());
    stream.seek64(int64_t(size) - 10);
    EXPECT_EQ(int64_t(size) - 10, stream.tell64());
    EXPECT_EQ(10, stream.avail());
    stream.seek64(int64_t(size));
    EXPECT_EQ(0, stream.avail());
}
