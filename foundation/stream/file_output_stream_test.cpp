/*
 * Runs the file output stream against real stdio files: a temporary file, a pipe and the Linux
 * device /dev/full. Failures are compared by exact message through messageOf, which also checks
 * the exception type. The tests open and close the FILE themselves, since the stream under test
 * never does.
 */
#include "foundation/stream/file_output_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {
namespace {

// Runs f and returns the message of the Error it throws. Another standard exception comes back
// with a prefix and no exception as a fixed text, so a wrong outcome fails the comparison and
// shows what happened. Error is caught first because the std::exception handler would otherwise
// take it.
template <typename Error, typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("(other exception) ") + e.what();
    }
    return "(no exception)";
}

TEST(FileOutputStream, WritesSeeksAndTellsAFile)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    FileOutputStream stream(file);
    stream.write("hello world", 11);
    // An empty write is accepted and leaves the position at 11.
    stream.write("", 0);
    EXPECT_EQ(11, stream.tell());
    // Offset 6 is the 'w', so the next write replaces the second word in place.
    stream.seek(6);
    stream.write("WORLD", 5);
    stream.seek64(0);
    EXPECT_EQ(0, stream.tell64());
    stream.flush();
    // One byte more than is read, so the text stays zero-terminated for the string comparison.
    char text[12] = {};
    // Reading back through the same FILE needs a positioning call between the last write and the
    // first read.
    std::rewind(file);
    EXPECT_EQ(11u, std::fread(text, 1, 11, file));
    EXPECT_STREQ("hello WORLD", text);
    std::fclose(file);
}

TEST(FileOutputStream, ArgumentAndClosedStreamErrors)
{
    EXPECT_EQ("FileOutputStream: aFile is NULL",
              messageOf<InvalidArgument>([] { FileOutputStream stream(nullptr); }));
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    FileOutputStream stream(file);
    // The length is refused before the data is looked at, even though the file is open.
    EXPECT_EQ("FileOutputStream::write(): invalid argument aLen",
              messageOf<InvalidArgument>([&] { stream.write("x", -1); }));
    EXPECT_EQ("FileOutputStream::seek(): invalid argument aPos",
              messageOf<InvalidArgument>([&] { stream.seek(-1); }));
    EXPECT_EQ("FileOutputStream::seek64(): invalid argument aPos",
              messageOf<InvalidArgument>([&] { stream.seek64(-1); }));

    stream.close();
    stream.flush();  // nothing to do without a file
    // Cleared so that the EBADF expected below can only come from the refused write.
    errno = 0;
    EXPECT_EQ("FileOutputStream::write(): no file", messageOf<Exception>([&] { stream.write("x", 1); }));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ("FileOutputStream::seek(): no file", messageOf<Exception>([&] { stream.seek(0); }));
    EXPECT_EQ("FileOutputStream::seek64(): no file", messageOf<Exception>([&] { stream.seek64(0); }));
    EXPECT_EQ("FileOutputStream::tell(): no file", messageOf<Exception>([&] { stream.tell(); }));
    EXPECT_EQ("FileOutputStream::tell64(): no file", messageOf<Exception>([&] { stream.tell64(); }));
    // The stream forgot the file but did not close it.
    EXPECT_EQ(1u, std::fwrite("y", 1, 1, file));
    EXPECT_EQ(0, std::fclose(file));
}

TEST(FileOutputStream, PositioningAPipeIsNotImplemented)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // Wraps the write end, so the stream has a valid FILE that cannot be positioned.
    FILE* file = fdopen(fds[1], "w");
    ASSERT_NE(nullptr, file);
    {
        FileOutputStream stream(file);
        // The position 0 is valid in itself; the failure comes from the pipe, for the telling
        // calls as well as the seeking ones.
        EXPECT_EQ("FileOutputStream::seek(): seeking not supported",
                  messageOf<NotImplemented>([&] { stream.seek(0); }));
        EXPECT_EQ("FileOutputStream::seek64(): seeking not supported",
                  messageOf<NotImplemented>([&] { stream.seek64(0); }));
        EXPECT_EQ("FileOutputStream::tell(): seeking not supported",
                  messageOf<NotImplemented>([&] { stream.tell(); }));
        EXPECT_EQ("FileOutputStream::tell64(): seeking not supported",
                  messageOf<NotImplemented>([&] { stream.tell64(); }));
    }
    std::fclose(file);
    // The read end was never wrapped in a FILE, so it is closed as a descriptor.
    close(fds[0]);
}

TEST(FileOutputStream, AFullDeviceGivesIOError)
{
    // Writes to this device fail with ENOSPC, which gives a full disk without filling one.
    FILE* file = std::fopen("/dev/full", "w");
    ASSERT_NE(nullptr, file);
    FileOutputStream buffered(file);
    buffered.write("abc", 3);  // still in the stdio buffer
    // The flush is the first call to reach the device, so the error of the earlier write surfaces
    // here.
    EXPECT_EQ("FileOutputStream::flush(): No space left on device",
              messageOf<IOError>([&] { buffered.flush(); }));
    std::fclose(file);

    file = std::fopen("/dev/full", "w");
    ASSERT_NE(nullptr, file);
    // Without a buffer the bytes go to the device at once, so write itself reports the error.
    // setvbuf must come before any other operation on the FILE.
    std::setvbuf(file, nullptr, _IONBF, 0);
    FileOutputStream unbuffered(file);
    EXPECT_EQ("FileOutputStream::write(): No space left on device",
              messageOf<IOError>([&] { unbuffered.write("abc", 3); }));
    std::fclose(file);
}

}  // namespace
}  // namespace de::quorvel::nubex
