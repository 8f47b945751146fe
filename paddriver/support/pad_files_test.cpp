/*
 * Checks whole-file reading and writing against real files in temporary folders. The read tests
 * cover the block boundaries of the loop, the empty results and the refusals; the write tests run
 * in a fixture that makes the log folder and the temporary folder the same place, so that written
 * files can be read back with readfile().
 */
#include "paddriver/support/pad_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/testing/temporary_folder.h"
#include "utility/lprintf.h"
#include "utility/testing/log_capture.h"

namespace {

TEST(ReadFile, WholeFilesOfEverySize)
{
    harvox::testing::TemporaryFolder folder("pad_files_test");
    // Chosen around the 40000-byte read block: 39999 ends in one short read, 40000 and 80000 need
    // a further read of zero bytes to see the end, and 40001 leaves one byte for the second read.
    for (const size_t size : {size_t{0}, size_t{39999}, size_t{40000}, size_t{40001}, size_t{80000}}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // The pattern includes zero bytes, so a copy that stopped at a terminator would fail. It
        // repeats every 256 bytes, which does not divide 40000: the second block starts with 0x40
        // and not 0, so a repeated block would show.
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 13);
        const std::string path = folder.write("f" + std::to_string(size), content);
        // Old content must be replaced and not appended to, which matters most for the file of
        // size 0.
        std::string read = "stale";
        EXPECT_EQ(readfile(path.c_str(), read), 0);
        EXPECT_EQ(read, content);
    }
}

TEST(ReadFile, EmptyNamesAndMissingFiles)
{
    std::string read = "stale";
    // A null or empty name counts as an empty file and not as an error, but the old text still has
    // to go.
    EXPECT_EQ(readfile(nullptr, read), 0);
    EXPECT_TRUE(read.empty());
    read = "stale";
    EXPECT_EQ(readfile("", read), 0);
    EXPECT_TRUE(read.empty());
    const utility_test::LogCapture capture;
    read = "stale";
    EXPECT_EQ(readfile("/nonexistent/pad.bmp", read), -1);
    EXPECT_TRUE(read.empty());
    // The message carries the name as given, since no path has been found at this point.
    EXPECT_EQ(capture.messages().back(), "3 readfile(/nonexistent/pad.bmp): cannot locate file\n");
}

// An image that settings name is read as configuration files are: a device,
// or (for root) a file that others may write, is never read.
TEST(ReadFile, DevicesAndUntrustedFilesAreRefused)
{
    harvox::testing::TemporaryFolder folder("pad_files_test");
    const std::string open = folder.write("open.bmp", "BM");
    // Set with chmod() because the process umask could take write bits away from a mode given at
    // creation.
    ASSERT_EQ(chmod(open.c_str(), 0666), 0);
    for (const std::string& path : {std::string("/dev/zero"), open}) {
        SCOPED_TRACE(path);
        if (path == open && geteuid() != 0)
            continue;
        const utility_test::LogCapture capture;
        std::string read = "stale";
        EXPECT_EQ(readfile(path.c_str(), read), -1);
        EXPECT_TRUE(read.empty());
        // The refusal is searched for in the whole log because readfile() adds a line of its own
        // after the opener's.
        EXPECT_NE(capture.text().find("KVConfig.openConfigFile(" + path + "): refused"), std::string::npos)
            << capture.text();
    }
}

// The test log names its file, so the log folder is "./": the test works
// in a temporary folder.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[4096];
        // If the log had a folder of its own, writefile() would write there and the change of
        // working folder below would have no effect on it.
        ASSERT_STREQ(GetDebugDir(nullptr), "./");
        ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
        mOldDirectory = folder;
        ASSERT_EQ(chdir(mFolder.path().c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(mOldDirectory.c_str()), 0); }
    harvox::testing::TemporaryFolder mFolder{"pad_files_log"};
    std::string mOldDirectory;
};

TEST_F(LogFolder, WriteFileReplacesAFileInTheLogFolder)
{
    // The old content is longer than the new, so writing over it in place without truncation would
    // leave a tail behind "new".
    mFolder.write("dump.bin", "old and longer");
    EXPECT_EQ(writefile("dump.bin", "new", 3), 0);
    std::string read;
    ASSERT_EQ(readfile((mFolder / "dump.bin").c_str(), read), 0);
    EXPECT_EQ(read, "new");
    struct stat status;
    ASSERT_EQ(stat((mFolder / "dump.bin").c_str(), &status), 0);

    EXPECT_EQ(writefile("fresh.bin", "x", 1), 0);
    ASSERT_EQ(stat((mFolder / "fresh.bin").c_str(), &status), 0);
    // A file that did not exist before shows the mode that writefile() itself gives, with nothing
    // to inherit from.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(LogFolder, WriteFileNeverFollowsALinkAndSkipsNothingToDo)
{
    const std::string target = mFolder.write("target", "keep");
    ASSERT_EQ(symlink(target.c_str(), (mFolder / "link.bin").c_str()), 0);
    const utility_test::LogCapture capture;
    // writefile() looks at the name without following it, sees a link and returns before any data
    // is written, so the target keeps its text.
    EXPECT_EQ(writefile("link.bin", "evil", 4), -1);
    std::string read;
    ASSERT_EQ(readfile(target.c_str(), read), 0);
    EXPECT_EQ(read, "keep");
    // Only the start of the line is compared, as the error number and its text belong to the
    // platform.
    EXPECT_EQ(capture.messages().back().rfind("3 PadUtils.writefile(link.bin): cannot open, rc = ", 0), 0u);

    // A zero length and a null name are both turned away before a path is built, with the same
    // message.
    EXPECT_EQ(writefile("x", "data", 0), -1);
    EXPECT_EQ(writefile(nullptr, "data", 4), -1);
    EXPECT_EQ(capture.messages().back(), "4 PadUtils.writefile(): - nothing to do\n");
}

}  // namespace
