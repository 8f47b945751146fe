/*
 * Checks the stream connection on real files, devices and a pipe: counts and result codes at the
 * end of the input, errors that stay, and who closes the streams. Temporary files supply input and
 * catch output, device files force the failures, and a pipe shows from its reading end whether the
 * writing stream was closed.
 */
#include "foundation/net/file_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using namespace de::quorvel::nubex;

namespace {

FILE* fileWith(const std::string& text)
{
    FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    // stdio needs a reposition between writing and reading the same stream, and reading has to
    // begin at the first octet.
    std::rewind(file);
    return file;
}

TEST(FileConnection, ReceivesUntilTheEndOfTheFile)
{
    FILE* input = fileWith("GET / HTTP/1.1\r\n\r\nbody");
    FILE* output = std::tmpfile();
    FileConnection connection(input, output, false);
    char buffer[64];
    // A value that none of the calls yields, so the checks prove that lengthDone was set.
    size_t done = 99;
    // 18 is the whole head, a request line of 14 characters and two line ends of 2 each, which
    // leaves the 4 of "body".
    EXPECT_EQ(kIoSuccess, connection.recvAllOctets(buffer, 18, done, -1));
    EXPECT_EQ(18u, done);
    EXPECT_EQ(kIoSuccess, connection.recvAllOctets(buffer, 0, done, -1));
    EXPECT_EQ(0u, done);
    // The body is cut off: 5 with the bytes that were there.
    EXPECT_EQ(kIoPeerClosed, connection.recvAllOctets(buffer, 10, done, -1));
    EXPECT_EQ(4u, done);
    EXPECT_EQ("body", std::string(buffer, 4));
    done = 99;
    EXPECT_EQ(kIoPeerClosed, connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(kIoPeerClosed, connection.recvAllOctets(buffer, 1, done, -1));  // sticky
    EXPECT_EQ(0u, done);

    EXPECT_EQ(kIoSuccess, connection.sendSomeOctets("ab", 2, done, -1));
    EXPECT_EQ(2u, done);
    EXPECT_EQ(kIoSuccess, connection.sendAllOctets("cd", 2, done, -1));
    EXPECT_EQ(2u, done);
    connection.stop();
    // Without the owns flag close leaves both streams open.
    EXPECT_EQ(kIoSuccess, connection.close());
    // Rewinding also writes out what stdio still buffers, so the read finds all 4 octets.
    std::rewind(output);
    EXPECT_EQ(4u, std::fread(buffer, 1, sizeof buffer, output));
    EXPECT_EQ("abcd", std::string(buffer, 4));
    std::fclose(input);
    std::fclose(output);
}

TEST(FileConnection, SomeReceivesWhatIsThere)
{
    FILE* input = fileWith("abc");
    FileConnection connection(input, stdout, false);
    char buffer[8];
    size_t done = 0;
    EXPECT_EQ(kIoSuccess, connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
    EXPECT_EQ(3u, done);
    std::fclose(input);
}

TEST(FileConnection, ReadAndWriteErrorsAreStickyAndGive2)
{
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(nullptr, full);
    // Unbuffered, the device's refusal shows in the fwrite itself; a buffer would take the 3
    // octets and fail only when flushed.
    std::setvbuf(full, nullptr, _IONBF, 0);
    FILE* writeOnly = std::fopen("/dev/null", "w");  // reading it fails
    ASSERT_NE(nullptr, writeOnly);
    {
        // The block makes the destructor run after the explicit close, on streams that are null
        // already.
        FileConnection connection(writeOnly, full, true);
        size_t done = 99;
        EXPECT_EQ(kIoError, connection.sendAllOctets("abc", 3, done, -1));
        EXPECT_EQ(0u, done);
        EXPECT_TRUE(std::ferror(full));
        EXPECT_EQ(kIoError, connection.sendSomeOctets("abc", 3, done, -1));
        char buffer[4];
        EXPECT_EQ(kIoError, connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
        EXPECT_EQ(kIoError, connection.recvAllOctets(buffer, sizeof buffer, done, -1));
        EXPECT_TRUE(std::ferror(writeOnly));
        EXPECT_EQ(kIoError, connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
        // With the owns flag close closes both; later calls fail cleanly.
        EXPECT_EQ(kIoSuccess, connection.close());
        EXPECT_EQ(kIoError, connection.recvAllOctets(buffer, sizeof buffer, done, -1));
        EXPECT_EQ(kIoError, connection.sendAllOctets("abc", 3, done, -1));
    }
}

TEST(FileConnection, TheDestructorClosesOwnedStreamsOnly)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    FILE* output = fdopen(fds[1], "w");
    { FileConnection connection(nullptr, output, true); }
    // The write end is closed: reading the pipe sees its end.
    char byte;
    // A pipe reads 0 only when no write end is open; with the stream still open this read would
    // block.
    EXPECT_EQ(0, read(fds[0], &byte, 1));
    close(fds[0]);

    ASSERT_EQ(0, pipe(fds));
    output = fdopen(fds[1], "w");
    { FileConnection connection(nullptr, output, false); }
    EXPECT_EQ(1u, std::fwrite("x", 1, 1, output));
    EXPECT_EQ(0, std::fclose(output));
    EXPECT_EQ(1, read(fds[0], &byte, 1));
    close(fds[0]);
}

}  // namespace
