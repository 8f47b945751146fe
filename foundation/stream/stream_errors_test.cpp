// Every argument the byte streams refuse and every operation they do not
// provide, with the exception class and text the caller sees.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>

#include "foundation/base/exception.h"
#include "foundation/stream/input_stream.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/stream/memory_output_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace nubex = de::quorvel::nubex;

namespace {

// An input stream that provides only the required operations.
class MinimalInputStream : public nubex::InputStream {
public:
    // Returning 0 means the end of the data. seek64 and tell64 are left out on purpose of this
    // list of overrides, so that calls to them reach the throwing versions of the base class.
    int read(void*, int) override { return 0; }
    void close() override {}
    void seek(int) override {}
    int tell() override { return 0; }
    int avail() override { return 0; }
};

// One refused call with its expected outcome. The table in the test below fills the members in
// this order.
struct ErrorCase {
    const char* message;
    // A reference, because type_info objects cannot be copied; the object behind a typeid
    // expression lives until the program ends.
    const std::type_info& type;
    // Builds its own stream and makes the call that must throw. The lambdas capture the test's
    // locals by reference, so they may run only while that test is active.
    std::function<void()> call;
};

}  // namespace

// Runs each table entry and compares the class and the text of what it throws. The text names the
// class whose method threw: a string stream's seek64 reports OutputStream because it inherits that
// method, while its seek reports StringOutputStream.
TEST(StreamErrors, ExactClassAndText)
{
    const std::string four("abcd");
    char buffer[8];
    // Stands in as the destination that a StringOutputStream requires; the calls in the table
    // throw before they append to it.
    std::string target;
    const ErrorCase cases[] = {
        {"MemoryInputStream::read(): invalid argument aLen", typeid(nubex::InvalidArgument),
         [&] { nubex::MemoryInputStream(nubex::ConstOctets(four)).read(buffer, -1); }},
        {"MemoryInputStream::seek(): invalid argument aPos", typeid(nubex::InvalidArgument),
         [&] { nubex::MemoryInputStream(nubex::ConstOctets(four)).seek(5); }},
        {"MemoryInputStream::seek(): invalid argument aPos", typeid(nubex::InvalidArgument),
         [&] { nubex::MemoryInputStream(nubex::ConstOctets(four)).seek(-1); }},
        {"MemoryInputStream::seek64(): invalid argument aPos", typeid(nubex::InvalidArgument),
         [&] { nubex::MemoryInputStream(nubex::ConstOctets(four)).seek64(5); }},
        {"MemoryInputStream::seek64(): invalid argument aPos", typeid(nubex::InvalidArgument),
         [&] { nubex::MemoryInputStream(nubex::ConstOctets(four)).seek64(INT64_MIN); }},
        {"MemoryInputStream::tell(): position out of range", typeid(nubex::Overflow),
         [&] {
             static const unsigned char anchor = 0;
             // Claims 2^32 bytes although one exists. That is enough here, since the calls move
             // and report the position without reading data.
             nubex::MemoryInputStream stream{nubex::ConstOctets(&anchor, uint64_t(1) << 32)};
             // 2147483648 lies within the claimed size, so seek64 accepts it, but it is one more
             // than tell can return as an int.
             stream.seek64(int64_t(INT_MAX) + 1);
             stream.tell();
         }},
        {"MemoryOutputStream::write(): invalid argument aLen", typeid(nubex::InvalidArgument),
         [&] { nubex::MemoryOutputStream().write("x", -1); }},
        {"MemoryOutputStream::seek(): invalid argument aPos", typeid(nubex::InvalidArgument),
         [&] {
             nubex::MemoryOutputStream stream;
             stream.write("abc", 3);
             // With 3 bytes written, position 3 would still be accepted; 4 is the first one
             // refused.
             stream.seek(4);
         }},
        {"MemoryOutputStream::seek(): invalid argument aPos", typeid(nubex::InvalidArgument),
         [&] { nubex::MemoryOutputStream().seek(-1); }},
        {"MemoryOutputStream::seek64(): invalid argument aPos", typeid(nubex::InvalidArgument),
         [&] { nubex::MemoryOutputStream().seek64(1); }},
        {"StringOutputStream::write(): invalid argument aLen", typeid(nubex::InvalidArgument),
         [&] { nubex::StringOutputStream(target).write("x", -1); }},
        {"StringOutputStream::seek(): not implemented", typeid(nubex::NotImplemented),
         [&] { nubex::StringOutputStream(target).seek(0); }},
        {"StringOutputStream::tell(): not implemented", typeid(nubex::NotImplemented),
         [&] { nubex::StringOutputStream(target).tell(); }},
        {"OutputStream::seek64(): not implemented", typeid(nubex::NotImplemented),
         [&] { nubex::StringOutputStream(target).seek64(0); }},
        {"OutputStream::tell64(): not implemented", typeid(nubex::NotImplemented),
         [&] { nubex::StringOutputStream(target).tell64(); }},
        {"InputStream::seek64(): not implemented", typeid(nubex::NotImplemented),
         [&] { MinimalInputStream().seek64(0); }},
        {"InputStream::tell64(): not implemented", typeid(nubex::NotImplemented),
         [&] { MinimalInputStream().tell64(); }},
    };
    for (const ErrorCase& c : cases) {
        // Several entries share a class, so the message is added to a failure to show which entry
        // it came from.
        SCOPED_TRACE(c.message);
        try {
            c.call();
            // Reached when the call returned normally. It records a failure without leaving the
            // loop, so the remaining entries still run.
            ADD_FAILURE() << "no exception";
        } catch (const nubex::Exception& e) {
            // typeid applied to the reference yields the class that was thrown, so a different
            // class derived from Exception does not pass.
            EXPECT_EQ(c.type, typeid(e));
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

// Puts each stream into a known state, makes refused calls and checks that the state is as before.
// This holds because the arguments are tested before a member is changed.
TEST(StreamErrors, RefusedCallsChangeNothing)
{
    const std::string four("abcd");
    nubex::MemoryInputStream input{nubex::ConstOctets(four)};
    input.seek(1);
    EXPECT_THROW(input.seek(9), nubex::InvalidArgument);
    // The null buffer is not touched, because the negative length is refused first.
    EXPECT_THROW(input.read(nullptr, -3), nubex::InvalidArgument);
    EXPECT_EQ(1, input.tell());
    EXPECT_EQ(3, input.avail());

    nubex::MemoryOutputStream output;
    output.write("abc", 3);
    EXPECT_THROW(output.seek(4), nubex::InvalidArgument);
    // The refused write comes after 3 stored bytes, so a changed position or length would show in
    // the two checks below.
    EXPECT_THROW(output.write("x", -1), nubex::InvalidArgument);
    EXPECT_EQ(3, output.tell());
    EXPECT_EQ(3, output.getLength());

    std::string text("pre");
    nubex::StringOutputStream strings(text);
    EXPECT_THROW(strings.write("x", -1), nubex::InvalidArgument);
    EXPECT_EQ("pre", text);
}
