/*
 * Checks the typed data streams against fixed byte sequences and against each other, using memory
 * streams as source and target. The writer is compared with bytes laid out in advance, the reader
 * decodes the same bytes, and strings make a full round trip. Further cases cover short and
 * overlong input, closing a filter, and the limits and reuse of the memory output streams.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/stream/data_input_stream.h"
#include "foundation/stream/data_output_stream.h"
#include "foundation/stream/fixed_memory_output_stream.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/stream/memory_output_stream.h"

namespace {

using namespace de::quorvel::nubex;
using Bytes = std::vector<unsigned char>;

// Copies the bytes out of the stream's buffer, so that a mismatch is reported as two whole byte
// lists.
Bytes written(const MemoryOutputStream& stream)
{
    return Bytes(stream.getData(), stream.getData() + stream.getLength());
}

// struct.pack('<BHhIiqQ', 0xAB, 0x1234, -2, 0xDEADBEEF, -5, -3, 0x0102030405060708)
const Bytes kPacked = {0xab, 0x34, 0x12, 0xfe, 0xff, 0xef, 0xbe, 0xad, 0xde, 0xfb, 0xff, 0xff, 0xff, 0xfd,
                       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};

TEST(DataOutputStream, WritesTheBytesOfPythonsLittleEndianPack)
{
    MemoryOutputStream memory;
    DataOutputStream out(memory);
    out.writeUInt8(0xAB);
    out.writeUInt16(0x1234);
    out.writeInt16(-2);
    out.writeUInt32(0xDEADBEEF);
    out.writeInt32(-5);
    out.writeInt64(-3);
    out.writeUInt64(0x0102030405060708ull);
    EXPECT_EQ(written(memory), kPacked);

    // The data stream keeps no position of its own, so it can go on writing after its target is
    // cleared.
    memory.clear();
    // -8388608 is 0xFF800000, whose lowest three bytes are 00 00 80.
    out.writeInt24(-8388608);    // struct.pack('<i', -8388608)[:3]
    out.writeUInt24(0x12ABCDEF);  // the top byte is dropped
    EXPECT_EQ(written(memory), (Bytes{0x00, 0x00, 0x80, 0xef, 0xcd, 0xab}));
}

TEST(DataInputStream, ReadsWhatPythonPacked)
{
    MemoryInputStream memory(kPacked.data(), kPacked.size());
    DataInputStream in(memory);
    EXPECT_EQ(in.readUInt8(), 0xAB);
    EXPECT_EQ(in.readUInt16(), 0x1234);
    EXPECT_EQ(in.readInt16(), -2);
    EXPECT_EQ(in.readUInt32(), 0xDEADBEEFu);
    EXPECT_EQ(in.readInt32(), -5);
    EXPECT_EQ(in.readInt64(), -3);
    EXPECT_EQ(in.readUInt64(), 0x0102030405060708ull);
    EXPECT_EQ(in.avail(), 0);
}

TEST(DataInputStream, WidthsAndSignExtension)
{
    const Bytes counting = {1, 2, 3, 4, 5, 6, 7, 8};
    MemoryInputStream memory{ConstOctets(counting)};
    DataInputStream in(memory);
    EXPECT_EQ(in.readUInt64(), 0x0807060504030201ull);
    memory.seek(0);  // typed reads share the source's position
    // The same eight bytes as two 32-bit reads: the first value is the low half of the 64-bit one
    // above.
    EXPECT_EQ(in.readUInt32(), 0x04030201u);
    EXPECT_EQ(in.readUInt32(), 0x08070605u);

    const Bytes signs = {0xff, 0xff, 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f};
    // The data stream holds on to the same source object, so it reads the new bytes from their
    // start.
    memory.reset(ConstOctets(signs));
    // The three reads split the bytes as FF FF, then 00 00 80, then FF FF 7F, which makes 2 + 3 +
    // 3 = 8 for the tell below.
    EXPECT_EQ(in.readInt16(), -1);
    EXPECT_EQ(in.readInt24(), -8388608);
    EXPECT_EQ(in.readUInt24(), 0x7fffffu);
    EXPECT_EQ(in.tell(), 8);
}

TEST(DataInputStream, ShortSourceThrowsEofForEveryRead)
{
    const Bytes three = {1, 2, 3};
    MemoryInputStream memory(three.data(), three.size());
    DataInputStream in(memory);
    unsigned char buffer[4];
    EXPECT_THROW(in.readFully(buffer, 4), Eof);
    // Each seek sets a known start, whatever the failed read before it consumed.
    memory.seek(0);
    EXPECT_THROW(in.readUInt32(), Eof);
    // Leaves one byte for a two-byte read.
    memory.seek(2);
    EXPECT_THROW(in.readUInt16(), Eof);
    // At the very end even a single byte is too much.
    memory.seek(3);
    EXPECT_THROW(in.readUInt8(), Eof);
    try {
        memory.seek(0);
        // A 64-bit read is two 32-bit reads; with three bytes the first one already fails, and the
        // message is that of readFully.
        in.readUInt64();
        FAIL();
    } catch (const Eof& e) {
        EXPECT_STREQ(e.what(), "DataInputStream::readFully(): not enough data");
    }
}

TEST(DataStreams, StringLengthPrefixesRoundTrip)
{
    const struct {
        size_t length;
        Bytes prefix;
    } cases[] = {
        {0, {0}},
        {254, {254}},
        {255, {255, 0xff, 0, 0, 0}},
        {300, {255, 0x2c, 0x01, 0, 0}},  // read in pieces of 256 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, '\0');
        // 7 is odd, so the products modulo 256 repeat only after 256 steps, and the 300-byte case
        // covers all byte values, zero included.
        for (size_t i = 0; i < c.length; ++i)
            text[i] = static_cast<char>(i * 7);  // every byte value, taken as it is
        MemoryOutputStream memory;
        DataOutputStream out(memory);
        out.writeString(text);
        Bytes expected = c.prefix;
        expected.insert(expected.end(), text.begin(), text.end());
        EXPECT_EQ(written(memory), expected);

        MemoryInputStream source(memory.getData(), static_cast<size_t>(memory.getLength()));
        DataInputStream in(source);
        // The old content must be replaced, not appended to.
        std::string back = "old";
        EXPECT_EQ(&in.readString(back), &back);
        EXPECT_EQ(back, text);
    }
}

TEST(DataInputStream, OverlongStringThrowsOverflowBeforeReading)
{
    // The length bytes 00 00 00 10 make 0x10000000, one more than the longest accepted string.
    const Bytes prefix = {255, 0x00, 0x00, 0x00, 0x10, 'a', 'b'};  // 268435456
    MemoryInputStream memory(prefix.data(), prefix.size());
    DataInputStream in(memory);
    std::string output = "kept";
    try {
        in.readString(output);
        FAIL();
    } catch (const Overflow& e) {
        EXPECT_STREQ(e.what(), "BigEndianDataInputStream::readString(): string too long");
    }
    EXPECT_EQ(output, "kept");
    // One mark byte and four length bytes were consumed; the 'a' was not.
    EXPECT_EQ(memory.tell(), 5);

    // The prefix promises five bytes but two follow, so the read of the text itself runs short.
    const Bytes truncated = {5, 'a', 'b'};
    memory.reset(truncated.data(), truncated.size());
    EXPECT_THROW(in.readString(output), Eof);
}

TEST(FilterInputStream, CloseLeavesTheSourceOpen)
{
    const Bytes data = {1, 2};
    MemoryInputStream memory(data.data(), data.size());
    {
        DataInputStream in(memory);
        in.close();
        // Closing the filter does nothing, so it can still read.
        EXPECT_EQ(in.readUInt8(), 1);
    }
    // One of the two bytes is left, and the source outlives the filter's destruction as well as
    // its close.
    EXPECT_EQ(memory.avail(), 1);
}

TEST(FixedMemoryOutputStream, WritesWithinItsCapacityAndPatches)
{
    unsigned char buffer[4] = {};
    FixedMemoryOutputStream stream(buffer, sizeof buffer);
    const unsigned char four[] = {1, 2, 3, 4};
    stream.write(four, 4);
    try {
        // The position equals the capacity, so there is no room for even one byte.
        stream.write(four, 1);
        FAIL();
    } catch (const Overflow& e) {
        EXPECT_STREQ(e.what(), "FixedMemoryOutputStream::write(): buffer full");
    }
    // The room check comes before the copy, so a refused write moves neither position nor length.
    EXPECT_EQ(stream.tell(), 4);
    EXPECT_EQ(stream.getLength(), 4u);

    stream.seek(2);
    DataOutputStream patch(stream);
    // Writes 08 09 over offsets 2 and 3 and ends exactly at the old length, which therefore stays
    // 4.
    patch.writeUInt16(0x0908);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 8, 9}));
    EXPECT_EQ(stream.getLength(), 4u);

    try {
        // One past the length of 4; position 4 itself would be accepted.
        stream.seek(5);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "FixedMemoryOutputStream::seek(): invalid argument aPos");
    }
    EXPECT_THROW(stream.seek64(-1), InvalidArgument);
    EXPECT_THROW(stream.write(four, -1), InvalidArgument);

    stream.clear();
    EXPECT_EQ(stream.getLength(), 0u);
    EXPECT_EQ(stream.getBuffer(), buffer);
    EXPECT_THROW(stream.seek(1), InvalidArgument);  // seeks stop at the length written
    // Takes the last element, 4, and must land at offset 0 because clear rewound the position.
    stream.write(four + 3, 1);
    EXPECT_EQ(buffer[0], 4);
}

TEST(MemoryOutputStream, ClearKeepsTheBufferForReuse)
{
    MemoryOutputStream memory;
    const std::string text(40, 'x');
    memory.write(text.data(), 40);
    // Pointer and capacity are noted after the buffer has grown for 40 bytes, to show that the
    // short write after clear reuses the same memory.
    const unsigned char* buffer = memory.getData();
    const int64_t capacity = memory.getCapacity();
    memory.clear();
    EXPECT_EQ(memory.getLength(), 0);
    EXPECT_EQ(memory.tell(), 0);
    memory.write("ab", 2);
    EXPECT_EQ(memory.getData(), buffer);
    EXPECT_EQ(memory.getCapacity(), capacity);
    EXPECT_EQ(written(memory), (Bytes{'a', 'b'}));
}

}  // namespace
