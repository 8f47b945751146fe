/*
 * Checks that writes land behind the text already in the string, unchanged and in order.
 */
#include "foundation/stream/string_output_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace nubex = de::quorvel::nubex;

TEST(StringOutputStream, AppendsToTheCallersString)
{
    std::string text("head:");
    nubex::StringOutputStream stream(text);
    stream.write("ab", 2);
    stream.write(nullptr, 0);
    stream.write(std::string("c\0d", 3).data(), 3);  // bytes, not C strings
    stream.flush();
    stream.close();
    // 5 bytes of head: plus 2 and 3 written make 10.
    EXPECT_EQ(std::string("head:abc\0d", 10), text);
}
