/*
 * Checks the forwarding base with a mocked target and two small subclasses, one that adds nothing
 * and one with its own flush and close. The strict mock fails a test on any call that was not
 * announced, so the tests also prove which calls do not reach the target.
 */
#include "foundation/stream/filter_output_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/base/exception.h"

namespace nubex = de::quorvel::nubex;
using ::testing::Return;

namespace {

class MockOutputStream : public nubex::OutputStream {
public:
    MOCK_METHOD(void, close, (), (override));
    MOCK_METHOD(void, flush, (), (override));
    MOCK_METHOD(void, seek, (int), (override));
    MOCK_METHOD(int, tell, (), (override));
    MOCK_METHOD(void, write, (const void*, int), (override));
    MOCK_METHOD(void, seek64, (int64_t), (override));
    MOCK_METHOD(int64_t, tell64, (), (override));
};

// A filter that transforms nothing.
class PassThrough : public nubex::FilterOutputStream {
public:
    explicit PassThrough(nubex::OutputStream& target) : FilterOutputStream(target) {}
};

// A filter with its own flush, and a close that may fail, performed by its
// destructor as the encoding and cipher streams do.
class Buffering : public nubex::FilterOutputStream {
public:
    explicit Buffering(nubex::OutputStream& target) : FilterOutputStream(target) {}
    // Called here, while the object is still a Buffering, so that the close below is the one that
    // runs.
    ~Buffering() override { closeQuietly(); }

    // Counts and does not forward, so the target sees nothing of it.
    void flush() override { ++flushes; }
    void close() override
    {
        FilterOutputStream::close();
        // Fails after the flush, so the flush is counted even when close throws.
        if (failClose)
            throw nubex::IOError("Buffering::close(): failed");
    }

    int flushes = 0;
    bool failClose = false;
};

}  // namespace

TEST(FilterOutputStream, ForwardsEverythingButClose)
{
    ::testing::StrictMock<MockOutputStream> target;
    PassThrough filter(target);
    const char data[] = "xyz";
    ::testing::InSequence order;
    EXPECT_CALL(target, write(data, 3));
    EXPECT_CALL(target, seek(7));
    EXPECT_CALL(target, tell()).WillOnce(Return(7));
    // 2^40 does not fit in 32 bits, so a forwarding that narrowed the position would be noticed.
    EXPECT_CALL(target, seek64(int64_t(1) << 40));
    EXPECT_CALL(target, tell64()).WillOnce(Return(int64_t(1) << 40));
    // Two flushes are announced: one for the direct call and one for close.
    EXPECT_CALL(target, flush());
    EXPECT_CALL(target, flush());  // close flushes, and leaves the target open
    filter.write(data, 3);
    filter.seek(7);
    EXPECT_EQ(7, filter.tell());
    filter.seek64(int64_t(1) << 40);
    EXPECT_EQ(int64_t(1) << 40, filter.tell64());
    filter.flush();
    filter.close();
}

TEST(FilterOutputStream, CloseFlushesTheFilterItself)
{
    ::testing::StrictMock<MockOutputStream> target;
    Buffering filter(target);
    // The target has no expectations, so this passes only if close reaches the overridden flush
    // and nothing goes further.
    filter.close();
    EXPECT_EQ(1, filter.flushes);
}

TEST(FilterOutputStream, DestructorDropsAFailingClose)
{
    ::testing::StrictMock<MockOutputStream> target;
    auto* filter = new Buffering(target);
    filter->failClose = true;
    // Shows first that close really throws when called directly; otherwise the check of the
    // destructor would prove nothing.
    EXPECT_THROW(filter->close(), nubex::IOError);
    // The destructor runs the same failing close again, and closeQuietly swallows the exception.
    EXPECT_NO_THROW(delete filter);
}
