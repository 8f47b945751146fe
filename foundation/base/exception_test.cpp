/*
 * Tests catching by base class, the re-entrant lock and the octet view, with no state shared
 * between the tests.
 */
#include "foundation/base/exception.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/base/const_octets.h"
#include "foundation/base/mutex.h"

namespace nubex = de::quorvel::nubex;

TEST(Exception, FamilyIsCaughtThroughItsBases)
{
    try {
        throw nubex::BadPadding("BlockCipherDecryptStream::read(): bad padding");
    } catch (const nubex::IOError& e) {
        EXPECT_STREQ("BlockCipherDecryptStream::read(): bad padding", e.what());
    }
    EXPECT_THROW(throw nubex::Eof("x"), std::runtime_error);
    EXPECT_THROW(throw nubex::JsonParserError("x"), nubex::Exception);
}

TEST(Mutex, IsReentrantAndReleasedOnUnwind)
{
    nubex::Mutex m;
    try {
        nubex::MutexLock outer(m);
        nubex::MutexLock inner(m);
        throw nubex::Exception("unwind");
    } catch (const nubex::Exception&) {
    }
    // Needs a second thread: this one could lock a recursive mutex again even if unwinding had
    // left it locked. A lock left behind would make join wait forever.
    std::thread other([&] { nubex::MutexLock again(m); });
    other.join();
}

TEST(ConstOctets, ViewsStringAndVector)
{
    std::string s("abc");
    nubex::ConstOctets a(s);
    EXPECT_EQ(3u, a.length);
    EXPECT_EQ('a', a.data[0]);
    // An empty vector must give a null pointer along with length 0.
    std::vector<unsigned char> empty;
    nubex::ConstOctets b(empty);
    EXPECT_EQ(nullptr, b.data);
    EXPECT_EQ(0u, b.length);
}
