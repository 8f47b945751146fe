/*
 * Tests how CreateDebugFH opens a log file: the mode of a new file, appending, the refusal of
 * symbolic links and the error texts. Each test works in a temporary folder of its own, removed in
 * TearDown.
 */
#include "utility/lprintf.h"
#include "utility/testing/log_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class LogFile : public ::testing::Test {
protected:
    void TearDown() override { utility_test::removeTree(folder_); }

    // Opens the path; returns the error text of a failure, or "" after
    // success (the file closed again).
    static std::string open(const std::string& path)
    {
        // The text is allocated for the caller, who frees it; success must leave the pointer null.
        char* error = nullptr;
        const int fd = CreateDebugFH(path.c_str(), &error);
        if (fd >= 0) {
            EXPECT_EQ(error, nullptr);
            close(fd);
            return "";
        }
        std::string text = error != nullptr ? error : "(no text)";
        std::free(error);
        return text;
    }

    const std::string folder_ = utility_test::makeTempFolder();
};

TEST_F(LogFile, CreatesTheFileForItsOwnerOnlyAndAppends)
{
    const std::string path = folder_ + "/log";
    // With no mask in force, the 0600 checked below can come only from the opening code.
    const mode_t previous = umask(0);
    EXPECT_EQ(open(path), "");
    umask(previous);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    for (const char* text : {"one\n", "two\n"}) {
        // Opened anew for each text, so the second write shows that an existing file is neither
        // emptied nor overwritten.
        const int fd = CreateDebugFH(path.c_str(), nullptr);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text, 4), 4);
        close(fd);
    }
    EXPECT_EQ(utility_test::readFile(path), "one\ntwo\n");
}

TEST_F(LogFile, NeverFollowsASymbolicLink)
{
    const std::string target = folder_ + "/target";
    utility_test::writeFile(target, "precious\n");
    const std::string link = folder_ + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // 40 is ELOOP on Linux: the open itself fails, and the target keeps its content.
    EXPECT_EQ(open(link), "cannot create file, error 40");
    EXPECT_EQ(utility_test::readFile(target), "precious\n");
}

TEST_F(LogFile, FailuresGiveTheirErrorText)
{
    EXPECT_EQ(open(folder_ + "/missing/log"), "cannot create file, error 2");
    EXPECT_EQ(open(""), "cannot recode pathname");
    // 300 characters exceed the limit of 260, so this is refused before any open.
    EXPECT_EQ(open(std::string(300, 'a')), "cannot recode pathname");
    EXPECT_EQ(CreateDebugFH(nullptr, nullptr), -1);
}

}  // namespace
