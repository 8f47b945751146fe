/*
 * Checks what a memory output stream holds after overwriting, how its capacity grows, and that
 * growth keeps earlier bytes. The results are compared through contents, which copies the stored
 * bytes into a string.
 */
#include "foundation/stream/memory_output_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nubex = de::quorvel::nubex;

namespace {

std::string contents(const nubex::MemoryOutputStream& stream)
{
    // Call it after something was stored, as getData is null before. The explicit length keeps
    // zero bytes.
    return std::string(reinterpret_cast<const char*>(stream.getData()), static_cast<size_t>(stream.getLength()));
}

}  // namespace

TEST(MemoryOutputStream, OverwritesBelowItsLength)
{
    nubex::MemoryOutputStream stream;
    stream.write("abcde", 5);
    stream.seek(2);
    stream.write("X", 1);
    EXPECT_EQ(5, stream.getLength());
    EXPECT_EQ(3, stream.tell());
    EXPECT_EQ("abXde", contents(stream));

    // Writing across the old end raises the length.
    stream.seek64(4);
    // Position 4 plus 2 bytes ends at 6, one past the old length of 5, so Y replaces e and Z is
    // new.
    stream.write("YZ", 2);
    EXPECT_EQ(6, stream.tell64());
    EXPECT_EQ("abXdYZ", contents(stream));
    stream.seek(6);  // the length itself is a valid position
    stream.seek(0);
    // Moving back does not truncate: the length stays at the highest end written.
    EXPECT_EQ(6, stream.getLength());
}

TEST(MemoryOutputStream, NothingStoredNothingAllocated)
{
    nubex::MemoryOutputStream stream;
    stream.write(nullptr, 0);
    stream.flush();
    stream.close();
    EXPECT_EQ(nullptr, stream.getData());
    EXPECT_EQ(0, stream.getLength());
    EXPECT_EQ(0, stream.getCapacity());
}

// Sizes of successive writes, and the capacity after each of them.
struct GrowthCase {
    std::vector<int> writes;
    // Runs parallel to writes: entry i belongs to write i, so both need the same number of
    // entries.
    std::vector<int64_t> capacities;
};

TEST(MemoryOutputStream, GrowsGeometricallyFrom16Bytes)
{
    // The third write of the first case needs 17 bytes: 16 were filled exactly without growing,
    // and the next byte doubles the buffer.
    const GrowthCase cases[] = {
        {{1, 15, 1}, {16, 16, 32}},
        {{17}, {32}},
        {{16, 16, 1}, {16, 32, 64}},
        {{100}, {128}},
        {{1, 0, 1000}, {16, 16, 1024}},
    };
    for (const GrowthCase& c : cases) {
        nubex::MemoryOutputStream stream;
        std::string expected;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            SCOPED_TRACE(i);
            // Each write of a case uses its own letter, so bytes lost or misplaced while growing
            // would show in the final comparison.
            const std::string piece(static_cast<size_t>(c.writes[i]), static_cast<char>('a' + i));
            stream.write(piece.data(), c.writes[i]);
            expected += piece;
            EXPECT_EQ(c.capacities[i], stream.getCapacity());
        }
        EXPECT_EQ(expected, contents(stream));
    }
}

TEST(MemoryOutputStream, ManySmallWritesKeepTheirBytes)
{
    nubex::MemoryOutputStream stream;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        // The cast keeps the low 8 bits. As 7 is odd, 256 successive values all differ before the
        // pattern repeats.
        const char byte = static_cast<char>(i * 7);
        stream.write(&byte, 1);
        expected += byte;
    }
    EXPECT_EQ(expected, contents(stream));
    // 16 doubled nine times is 8192, the first such size to hold 5000 bytes.
    EXPECT_EQ(8192, stream.getCapacity());
}
