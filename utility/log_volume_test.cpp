// The log file in bounds: rolled over once past its size limit (one old
// file kept, no line lost or cut at the change), repeats summarised, and
// what is not a regular file never renamed.
#include "utility/testing/log_probe_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using utility_test::ChildResult;

// This has to equal the "64K" that environment() passes in KVDEBUGSIZE, 65536 bytes; the size
// checks below compare real files with it.
constexpr off_t kLimit = 64 << 10;
// 25 + 1 + 99 + 1 = 126. The sum holds only while KVDEBUG has no T flag, which would put process
// and thread ids into every line.
constexpr off_t kLine = 126;  // a probe's "line N": stamp 25, blank, message 99, line feed

class LogVolume : public utility_test::LogProbeTest {
protected:
    // Level 3 with no letters gives lines of the fixed length kLine. KVDEBUGDIR names the file
    // itself, so the tests know both names, driver.log and driver.log.old.
    std::vector<std::string> environment() const
    {
        return {"KVDEBUG=3", "KVDEBUGDIR=" + at("driver.log"), "KVDEBUGSIZE=64K"};
    }

    // Gives -1 when stat fails, so that a missing file does not pass for an empty one and fails a
    // test for more than 0 bytes.
    static off_t sizeOf(const std::string& path)
    {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
    }

    // The numbers of the probe's "line N" lines in the file, in order.
    static std::vector<int> numbers(const std::string& path)
    {
        // Also checks each line as it goes: a line that was cut or mixed with another fails the
        // pattern or the length, so some tests call this for its checks alone.
        std::vector<int> found;
        for (const std::string& line : messages(path)) {
            int n = 0;
            EXPECT_EQ(std::sscanf(line.c_str(), "3 line %d ", &n), 1) << line;
            // Level digit, blank, "line ", six characters of number, blank and 87 of filler: 101
            // characters, the 99 of the message and the two before it. The stamp is not part of
            // what messages() returns.
            EXPECT_EQ(line.size(), 1 + 1 + 5 + 6 + 1 + 87u) << line;
            found.push_back(n);
        }
        return found;
    }
};

TEST_F(LogVolume, AFilePastItsLimitIsRolledOverAndOneOldFileKept)
{
    // 2000 lines of 126 bytes are 252000 bytes. A file takes 520 of them (65520 bytes; one more
    // would make 65646), so the file is rolled over three times and the last 440 lines stay in
    // driver.log.
    ASSERT_EQ(probe(environment(), {"lines", "2000"}).exitCode, 0);  // about 250 KB
    const off_t current = sizeOf(at("driver.log"));
    const off_t old = sizeOf(at("driver.log.old"));
    EXPECT_GT(current, 0);
    EXPECT_LE(current, kLimit);
    // The old file was full when it was renamed: less than one line was left below the limit. A
    // change made too early would fail here.
    EXPECT_GT(old, kLimit - kLine);
    EXPECT_LE(old, kLimit);
    EXPECT_FALSE(exists(at("driver.log.old.old")));

    // The old file ends where the new one begins.
    std::vector<int> lines = numbers(at("driver.log.old"));
    const std::vector<int> newer = numbers(at("driver.log"));
    lines.insert(lines.end(), newer.begin(), newer.end());
    ASSERT_FALSE(lines.empty());
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], lines[i - 1] + 1);
    }
    EXPECT_EQ(lines.back(), 2000);
}

TEST_F(LogVolume, ARelativeNameStaysInTheFolderItWasOpenedIn)
{
    ASSERT_EQ(mkdir(at("elsewhere").c_str(), 0700), 0);
    // The first "lines" makes the log open its file before the change of folder. The 1000 lines
    // after it pass the limit, so the renaming and the new file both happen while the current
    // folder is another one.
    ASSERT_EQ(probe({"KVDEBUG=3", "KVDEBUGDIR=driver.log", "KVDEBUGSIZE=64K"},
                    {"lines", "1", "cd", "elsewhere", "lines", "1000"})
                  .exitCode,
              0);
    EXPECT_GT(sizeOf(at("driver.log.old")), 0);
    EXPECT_EQ(numbers(at("driver.log")).back(), 1000);
    EXPECT_FALSE(exists(at("elsewhere/driver.log")));
    EXPECT_FALSE(exists(at("elsewhere/driver.log.old")));
}

TEST_F(LogVolume, AFileFoundPastItsLimitIsRolledOverByTheFirstLine)
{
    // 65546 bytes, already past the limit before the probe starts. They have to arrive in the old
    // file unchanged, and the new line alone in a fresh one.
    const std::string earlier(kLimit + 10, 'e');
    utility_test::writeFile(at("driver.log"), earlier);
    ASSERT_EQ(probe(environment(), {"lines", "1"}).exitCode, 0);
    EXPECT_EQ(utility_test::readFile(at("driver.log.old")), earlier);
    EXPECT_EQ(numbers(at("driver.log")), std::vector<int>{1});
}

TEST_F(LogVolume, RepeatsAreSummarisedUnlessAllAreAskedFor)
{
    // A null means that KVDEBUGREPEATS is not set, which gives ten repeats. Of 1000 equal messages
    // "2" writes two and counts 998, the default writes ten and counts 990, and "0" writes them
    // all without a summary.
    const struct {
        const char* repeats;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, std::vector<std::string>(10, "3 the same line") },
        {"2", {"3 the same line", "3 the same line", "3 the same line ... repeated 998 times"}},
        {"0", std::vector<std::string>(1000, "3 the same line")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> variables = environment();
        if (c.repeats != nullptr) {
            variables.push_back(std::string("KVDEBUGREPEATS=") + c.repeats);
        }
        ASSERT_EQ(probe(variables, {"same", "1000"}).exitCode, 0);
        std::vector<std::string> expected = c.expected;
        if (c.repeats == nullptr) {
            expected.push_back("3 the same line ... repeated 990 times");  // at the end of the process
        }
        EXPECT_EQ(messages(at("driver.log")), expected) << (c.repeats != nullptr ? c.repeats : "default");
        // The log appends to a file it finds, so without this the next case would read the lines
        // of this one too.
        unlink(at("driver.log").c_str());
    }
}

TEST_F(LogVolume, TwoProcessesOnOneFileKeepItInBounds)
{
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i) {
        // Each thread only waits for a probe of its own; the two processes share the file and
        // nothing else. Together they write 6000 lines, many times the limit.
        writers.emplace_back([this] { EXPECT_EQ(probe(environment(), {"lines", "3000"}).exitCode, 0); });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // A line the other process wrote while the file was renamed may land
    // in it.
    EXPECT_LE(sizeOf(at("driver.log")), kLimit + kLine);
    EXPECT_LE(sizeOf(at("driver.log.old")), kLimit + kLine);
    EXPECT_FALSE(exists(at("driver.log.old.old")));
    // The order of the numbers is not compared, because the lines of two writers mix.
    numbers(at("driver.log"));  // every line whole
    numbers(at("driver.log.old"));
}

TEST_F(LogVolume, WhatIsNotARegularFileIsNeverRenamed)
{
    ASSERT_EQ(mkfifo(at("driver.log").c_str(), 0600), 0);
    size_t read = 0;
    // Opening a FIFO for reading waits until a writer opens it, so the reader needs its own thread
    // beside the probe. Its loop ends when read returns 0, once the writing end is closed.
    std::thread reader([&] {
        const int fd = open(at("driver.log").c_str(), O_RDONLY);
        char buffer[65536];
        ssize_t got = 0;
        while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
            read += static_cast<size_t>(got);
        }
        close(fd);
    });
    EXPECT_EQ(probe(environment(), {"lines", "2000"}).exitCode, 0);
    reader.join();
    // Looked at only after the join, so the plain counter needs no lock. All 252000 bytes came
    // through the pipe, although that is far past the limit.
    EXPECT_EQ(read, 2000u * kLine);
    struct stat status;
    ASSERT_EQ(lstat(at("driver.log").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_FALSE(exists(at("driver.log.old")));
}

}  // namespace
