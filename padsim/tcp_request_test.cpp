/*
 * Checks TcpRequestReader from outside, through feed and next alone: which message each wire form
 * yields, that the way the bytes are split makes no difference, and that a reader goes on working
 * after bad input. Each run uses a fresh reader, so no bytes carry over between cases.
 */
#include "padsim/tcp_request.h"

#include <gtest/gtest.h>

namespace harvox::padsim {
namespace {

Bytes withZeros(Bytes head, size_t total)
{
    head.resize(total, 0);
    return head;
}

TEST(TcpRequest, FormsOfTheDeviceObject)
{
    // In the third case 69 wire bytes lose A1 01 and gain 0x80, which leaves 68. In the fourth the
    // length field 0x44 is 68, so the wire holds 8 + 68 = 76 bytes.
    struct Case {
        Bytes wire;
        Bytes message;
    } cases[] = {
        {{0xA1, 0x01, 0x03, 0x03, 0x00, 0x00, 0x12, 0x00}, {0x80, 0x03}},
        {{0x21, 0x09, 0x20, 0x03, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00}, {0x20, 0x00}},
        {withZeros({0xA1, 0x01, 0x40, 0x04}, 69), withZeros({0x80, 0x40, 0x04}, 68)},
        {withZeros({0x21, 0x09, 0x50, 0x03, 0x00, 0x00, 0x44, 0x00, 0x50}, 76), withZeros({0x50}, 68)},
    };
    for (const Case& c : cases) {
        // Whole, and byte by byte: the same message once the last byte is in.
        for (bool split : {false, true}) {
            TcpRequestReader reader;
            Bytes message;
            // Stops one byte short of the end, since next would already return Message after the
            // last byte.
            for (size_t i = 0; split && i + 1 < c.wire.size(); ++i) {
                reader.feed(&c.wire[i], 1);
                ASSERT_EQ(reader.next(message), TcpRequestReader::Incomplete) << i;
            }
            if (split) {
                reader.feed(&c.wire.back(), 1);
            } else {
                reader.feed(c.wire.data(), c.wire.size());
            }
            ASSERT_EQ(reader.next(message), TcpRequestReader::Message);
            EXPECT_EQ(message, c.message);
            EXPECT_EQ(reader.next(message), TcpRequestReader::Incomplete);
        }
    }
}

TEST(TcpRequest, MalformedInputIsDroppedAndReadingGoesOn)
{
    const Bytes cases[] = {
        {0x42, 0x00},                                            // no request type
        {0x21, 0x09, 0x21, 0x03, 0x00, 0x00, 0x02, 0x00, 0x22, 0x01},  // id differs from the report
        {0xA1, 0x01, 0x09, 0x07, 0x00, 0x00, 0x12, 0x00},         // unknown GET form
    };
    for (const Bytes& wire : cases) {
        TcpRequestReader reader;
        Bytes message;
        reader.feed(wire.data(), wire.size());
        EXPECT_EQ(reader.next(message), TcpRequestReader::Malformed);
        // A leftover 0x42 at the front would make this valid request Malformed too.
        const Bytes get = {0xA1, 0x01, 0x08, 0x03, 0x00, 0x00, 0x12, 0x00};
        reader.feed(get.data(), get.size());
        ASSERT_EQ(reader.next(message), TcpRequestReader::Message);
        EXPECT_EQ(message, (Bytes{0x80, 0x08}));
    }
}

}  // namespace
}  // namespace harvox::padsim
