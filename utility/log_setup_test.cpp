// The log's settings from the environment, run in a helper process each:
// a process reads them once.
#include "utility/testing/child_process.h"
#include "utility/testing/log_capture.h"
#include "utility/testing/log_probe_test.h"
#include "platform/testing/other_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using utility_test::ChildResult;
using LogSetUp = utility_test::LogProbeTest;

// A folder that every user may write, sticky as /tmp, in the test's folder
// (which others may enter then).
std::string makeSharedFolder(const std::string& testFolder)
{
    const std::string shared = testFolder + "/shared";
    EXPECT_EQ(chmod(testFolder.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(shared.c_str(), 0755), 0);
    // mkdir's mode is narrowed by the umask, so the folder gets its final bits from this chmod:
    // 0777 for every user, and the sticky bit, which keeps users from removing each other's files.
    EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
    return shared;
}

TEST_F(LogSetUp, LevelAndLettersOfKvdebug)
{
    // The digits give the level and a sign is dropped, so "-2" sets 2 and "+-4t" sets 4. S and T
    // count in either case, other letters change nothing, and without digits the level is 0 even
    // when a letter takes effect, as in "S".
    const struct {
        const char* value;
        const char* settings;
    } cases[] = {
        {"3", "level=3 flush=0 ids=0"},   {"5ST", "level=5 flush=1 ids=1"}, {"-2", "level=2 flush=0 ids=0"},
        {"S", "level=0 flush=1 ids=0"},   {"2s", "level=2 flush=1 ids=0"},  {"+-4t", "level=4 flush=0 ids=1"},
        {"abc", "level=0 flush=0 ids=0"}, {"9x", "level=9 flush=0 ids=0"},  {"", "level=0 flush=0 ids=0"},
    };
    for (const auto& c : cases) {
        const ChildResult result = probe({"KVDEBUG=" + std::string(c.value), "TEMP=" + folder_}, {});
        EXPECT_EQ(result.exitCode, 0);
        // The probe prints its settings among other output, so the expected part is searched for,
        // not compared whole.
        EXPECT_NE(result.out.find(c.settings), std::string::npos) << c.value << ": " << result.out;
    }
}

TEST_F(LogSetUp, SizeLimitAndRepeatsOfTheLogFile)
{
    // Suffixes are powers of 1024 in either case: "100k" is 100 * 1024 = 102400, and "3g" is
    // 3221225472, which needs more than 32 bits. "1000" is raised to kSmallestLogSizeLimit
    // (65536), and a number too large to hold ends at 2^62. Empty, negative or malformed values
    // ("12x", "5MB") give the default of 16 MiB. Repeats accept 0, are capped at 1000000, and fall
    // back to 10 when empty or negative.
    const struct {
        const char* variable;
        const char* value;
        const char* settings;
    } cases[] = {
        {"KVDEBUGSIZE", "", "limit=16777216 "},        {"KVDEBUGSIZE", "1000000", "limit=1000000 "},
        {"KVDEBUGSIZE", "100k", "limit=102400 "},      {"KVDEBUGSIZE", "2M", "limit=2097152 "},
        {"KVDEBUGSIZE", "3g", "limit=3221225472 "},    {"KVDEBUGSIZE", "1000", "limit=65536 "},
        {"KVDEBUGSIZE", "12x", "limit=16777216 "},     {"KVDEBUGSIZE", "5MB", "limit=16777216 "},
        {"KVDEBUGSIZE", "-1", "limit=16777216 "},      {"KVDEBUGSIZE", "99999999999999999999G", "limit=4611686018427387904 "},
        {"KVDEBUGREPEATS", "", "repeats=10\n"},       {"KVDEBUGREPEATS", "0", "repeats=0\n"},
        {"KVDEBUGREPEATS", "3", "repeats=3\n"},       {"KVDEBUGREPEATS", "-3", "repeats=10\n"},
        {"KVDEBUGREPEATS", "99999999999", "repeats=1000000\n"},
    };
    for (const auto& c : cases) {
        const ChildResult result = probe({"KVDEBUG=3", "TEMP=" + folder_, std::string(c.variable) + "=" + c.value}, {});
        // The blank or newline ending each expected text closes the number: without it
        // "repeats=10" would also be found in "repeats=1000000".
        EXPECT_NE(result.out.find(c.settings), std::string::npos) << c.variable << "=" << c.value << ": " << result.out;
    }
}

TEST_F(LogSetUp, WithoutKvdebugNothingIsWrittenAndNoFileCreated)
{
    const ChildResult result = probe({"TEMP=" + folder_}, {"fixed", "1"});
    EXPECT_EQ(result.exitCode, 0);
    // TEMP points at the test's folder, so a log file created in spite of the missing KVDEBUG
    // would show up here.
    EXPECT_FALSE(exists(at("logfile.log")));
}

TEST_F(LogSetUp, LinesUpToTheConfiguredLevelAreWritten)
{
    // A negative level is compared and shown by its absolute value: with the limit at 2, message 3
    // is dropped while message -2 is written as a line of level 2. The file holds the text's last
    // two letters as UTF-8, two bytes each.
    probe({"KVDEBUG=2", "TEMP=" + folder_}, {"fixed", "3", "-2"});
    const std::vector<std::string> expected = {"1 fixed 1", "2 fixed 2", "2 message -2 gr\xc3\xbc\xc3\x9f"};
    EXPECT_EQ(messages(at("logfile.log")), expected);
}

TEST_F(LogSetUp, LevelsAboveFiveShowTheDigitFive)
{
    // The limit is compared with the real level and only the digit shown is capped: 7 passes the
    // limit of 9 and appears as 5, while 10 is above it and is dropped.
    probe({"KVDEBUG=9", "TEMP=" + folder_}, {"7", "-3", "10"});
    const std::vector<std::string> expected = {"5 message 7 gr\xc3\xbc\xc3\x9f", "3 message -3 gr\xc3\xbc\xc3\x9f"};
    EXPECT_EQ(messages(at("logfile.log")), expected);
}

TEST_F(LogSetUp, LetterTPutsProcessAndThreadIdsIntoTheLine)
{
    const ChildResult result = probe({"KVDEBUG=3T", "TEMP=" + folder_}, {"3"});
    const std::string log = utility_test::readFile(at("logfile.log"));
    // The probe reports its own process id as eight characters from offset 4 of its output, in the
    // form the log line uses, so the two can be compared as text.
    const std::string pid = result.out.substr(4, 8);
    // The process id must match exactly. The thread id cannot be known beforehand, so eight
    // placeholders stand for it.
    EXPECT_TRUE(utility_test::matchesShape(log, std::string("3 ") + utility_test::kStampShape + " " + pid +
                                                    "-%%%%%%%% message 3 gr\xc3\xbc\xc3\x9f\n"))
        << log;
}

TEST_F(LogSetUp, WhereTheLogFileGoes)
{
    ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(at("temp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(at("tmp").c_str(), 0700), 0);
    // KVDEBUGDIR wins over TEMP, TEMP over TMP, and the current folder comes last. A value that is
    // an existing folder, with or without its final slash, gets logfile.log added; another value
    // is the file's own name. An empty TEMP counts as unset, and 300 bytes do not fit into
    // kLogNameSize (260), so that KVDEBUGDIR is passed over for TEMP.
    const struct {
        std::vector<std::string> environment;
        std::string file;
    } cases[] = {
        {{"KVDEBUGDIR=" + at("dir")}, at("dir/logfile.log")},
        {{"KVDEBUGDIR=" + at("dir/")}, at("dir/logfile.log")},
        {{"KVDEBUGDIR=" + at("dir/named.log")}, at("dir/named.log")},
        {{"KVDEBUGDIR=relative.log"}, at("relative.log")},
        {{"TEMP=" + at("temp"), "TMP=" + at("tmp")}, at("temp/logfile.log")},
        {{"TMP=" + at("tmp")}, at("tmp/logfile.log")},
        {{"TEMP=", "TMP=" + at("tmp/")}, at("tmp/logfile.log")},
        {{}, at("logfile.log")},
        {{"KVDEBUGDIR=" + std::string(300, 'd'), "TEMP=" + at("temp")}, at("temp/logfile.log")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> environment = c.environment;
        environment.push_back("KVDEBUG=1");
        probe(environment, {"1"});
        // A second process must append to the first one's file: a log truncated on opening would
        // hold one message, not two.
        probe(environment, {"1"});
        EXPECT_EQ(messages(c.file).size(), 2u) << c.file;
        struct stat status {};
        EXPECT_EQ(stat(c.file.c_str(), &status), 0);
        // The mask covers all the permission bits of group and others, so only the owner may have
        // access.
        EXPECT_EQ(status.st_mode & 0077, 0u) << c.file;
        // Several cases share one path, and a file left behind would add its two messages to the
        // next count.
        unlink(c.file.c_str());
    }
}

TEST_F(LogSetUp, AFileThatCannotBeCreatedIsReportedOnce)
{
    const std::string path = at("missing/file.log");
    const ChildResult result = probe({"KVDEBUG=3", "KVDEBUGDIR=" + path}, {"1", "2", "3"});
    EXPECT_EQ(result.exitCode, 0);
    // Error 2 is ENOENT: the missing folder is not created for the log. Comparing the whole of
    // standard error also shows that three log calls gave a single report.
    EXPECT_EQ(result.err, "lprintf.CreateDebugFH(): cannot create " + path + ", rc = 2, 0x2\n");
}

TEST_F(LogSetUp, ASymbolicLinkInPlaceOfTheFileIsNotFollowed)
{
    utility_test::writeFile(at("target"), "precious\n");
    ASSERT_EQ(symlink(at("target").c_str(), at("logfile.log").c_str()), 0);
    const ChildResult result = probe({"KVDEBUG=3", "TEMP=" + folder_}, {"1"});
    // Error 40 is ELOOP on Linux, which open gives for a symbolic link when told not to follow
    // one.
    EXPECT_EQ(result.err, "lprintf.CreateDebugFH(): cannot create " + at("logfile.log") + ", rc = 40, 0x28\n");
    EXPECT_EQ(utility_test::readFile(at("target")), "precious\n");
}

// A root service with its log in a folder that others may write (KVDEBUGDIR
// or TEMP of a shared folder): another user's FIFO (nobody reading it, or
// that user reading it) or file of mode 0666 at the log's name. The process
// never waits for it, writes nothing into it, goes on without the log and
// says so once in the event log.
TEST_F(LogSetUp, WhatAnotherUserLeftAtTheLogsNameIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    const std::string shared = makeSharedFolder(folder_);
    const std::string log = shared + "/logfile.log";
    const std::string received = shared + "/received";
    const struct {
        const char* what;
        std::string make;    // the other user's shell command
        std::string reader;  // the other user's reader, if any
    } cases[] = {
        {"FIFO", "mkfifo -m 666 '" + log + "'", ""},
        {"FIFO with a reader", "mkfifo -m 666 '" + log + "'", "cat '" + log + "' > '" + received + "'"},
        {"file of mode 0666", ": > '" + log + "' && chmod 666 '" + log + "'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases use the same names, and mkfifo fails on a name that exists.
        std::remove(log.c_str());
        std::remove(received.c_str());
        ASSERT_EQ(harvox::testing::runAsOtherUser(c.make), 0);
        std::unique_ptr<harvox::testing::OtherUserProcess> reader;
        if (!c.reader.empty()) {
            // A reader changes what opening does: a non-blocking open of a FIFO for writing fails
            // with ENXIO while nobody reads it, but succeeds once somebody does. Refusing it then
            // takes more than a failed open.
            reader = std::make_unique<harvox::testing::OtherUserProcess>(
                std::vector<std::string>{"/bin/sh", "-c", c.reader});
        }
        const std::string events = at("events.log");
        std::remove(events.c_str());
        const std::string probe = utility_test::programFolder() + "/utility_log_probe";
        // timeout passes on the probe's exit code, or gives 124 after 30 seconds, so a probe
        // blocked on the FIFO fails the test instead of hanging it.
        const ChildResult result = utility_test::runChild("/usr/bin/timeout", {"30", probe, "1", "2", "3", "fixed"},
                                                          {"KVDEBUG=5", "TEMP=" + shared, "HARVOX_EVENT_LOG=" + events},
                                                          folder_);
        EXPECT_EQ(result.exitCode, 0) << "124: it waited for the FIFO";
        reader.reset();
        struct stat status {};
        ASSERT_EQ(lstat(log.c_str(), &status), 0);
        // The owner is unchanged, so what was found at the first open is left in place, unlike a
        // file put there once the log is open.
        EXPECT_EQ(status.st_uid, harvox::testing::kOtherUser);
        EXPECT_EQ(status.st_size, 0);
        // A FIFO's size stays 0 on Linux whatever passes through it, so only the reader's output
        // can show that bytes were written into it.
        EXPECT_FALSE(exists(received) && !utility_test::readFile(received).empty());
        const std::string reported = utility_test::readFile(events);
        EXPECT_NE(reported.find(log), std::string::npos) << reported;
        // First and last occurrence being the same place means exactly one. Both searches would
        // also agree on npos, which the check before this one rules out.
        EXPECT_EQ(reported.find(log), reported.rfind(log)) << reported;
    }
}

// The same once the log is open: its name found free again (the file
// removed, or rolled over by another process) and another user's file put
// there. The log goes on in a file of its own made at that name, and the
// event log says once what was found.
TEST_F(LogSetUp, AFileAnotherUserPutsAtTheLogsNameLaterIsReplaced)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    const std::string shared = makeSharedFolder(folder_);
    const std::string log = shared + "/logfile.log";
    // The probe's own root shell removes the log, and setpriv then drops to the other user for the
    // part that creates the file, so that the file belongs to that user.
    const std::string plant = "rm '" + log + "' && setpriv --reuid=" + std::to_string(harvox::testing::kOtherUser) +
                              " --regid=" + std::to_string(harvox::testing::kOtherUser) +
                              " --clear-groups -- /bin/sh -c \": > '" + log + "' && chmod 666 '" + log + "'\"";
    const std::string events = at("events.log");
    // The order of the arguments matters: "fixed" opens the log, the shell command swaps the file,
    // and "lines" writes afterwards. The removed file has a link count of 0, which writeBytes
    // notices at the next line and calls reopen, without waiting for kCheckEvery bytes.
    const ChildResult result = probe({"KVDEBUG=5", "TEMP=" + shared, "HARVOX_EVENT_LOG=" + events},
                                     {"fixed", "sh", plant, "lines", "3"});
    ASSERT_EQ(result.exitCode, 0);
    struct stat status {};
    ASSERT_EQ(lstat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    // The planted file had mode 0666, so owner and mode together show that the name now leads to a
    // new file and not to the old one taken over.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::vector<std::string> lines = messages(log);
    ASSERT_FALSE(lines.empty());
    // The last of the three lines has to be in the new file; the 14 characters compared end after
    // its number.
    EXPECT_EQ(lines.back().substr(0, 14), "3 line 000003 ");
    const std::string reported = utility_test::readFile(events);
    EXPECT_NE(reported.find(log), std::string::npos) << reported;
    EXPECT_EQ(reported.find(log), reported.rfind(log)) << reported;
}

TEST_F(LogSetUp, AnOverlongLineIsCutWithItsLineEnd)
{
    probe({"KVDEBUG=1", "TEMP=" + folder_}, {"long"});
    const std::string log = utility_test::readFile(at("logfile.log"));
    // The size is that of the whole file, prefix and line end included. The cut keeps the newline
    // after its three dots, so a following line would still start on its own.
    EXPECT_EQ(log.size(), 16387u);
    EXPECT_EQ(log.substr(log.size() - 5), "x...\n");
}

TEST_F(LogSetUp, LinesOfConcurrentThreadsDoNotInterleave)
{
    probe({"KVDEBUG=3S", "TEMP=" + folder_}, {"threads"});
    const std::vector<std::string> lines = messages(at("logfile.log"));
    ASSERT_EQ(lines.size(), 800u);
    for (const std::string& line : lines) {
        // Each line ends in 300 copies of one character, so text of another thread landing inside
        // that run breaks the comparison, and a lost line changes the count of 800.
        const char padding = line.back();
        EXPECT_EQ(line.substr(line.size() - 300), std::string(300, padding));
        EXPECT_EQ(line.compare(0, 9, "3 thread "), 0) << line;
    }
}

// Runs the probe with a delegate module. The module is called in the child process, so it records
// its calls in a file that the test reads afterwards.
class LogDelegate : public LogSetUp {
protected:
    // Returns one string for each recorded call, in the order of the calls, and leaves the probe's
    // output in settings_.
    std::vector<std::string> withDelegate(const std::string& module, const std::vector<std::string>& arguments)
    {
        const ChildResult result = probe({"KVDEBUG=3", "TEMP=" + folder_, "KVDEBUG_DELEGATE=" + module,
                                          "UTILITY_TEST_DELEGATE_OUT=" + at("delegate.out")},
                                         arguments);
        EXPECT_EQ(result.exitCode, 0);
        settings_ = result.out;
        std::vector<std::string> calls;
        std::istringstream lines(utility_test::readFile(at("delegate.out")));
        for (std::string line; std::getline(lines, line);) {
            calls.push_back(line);
        }
        return calls;
    }

    // Standard output of the latest withDelegate run, replaced by the next one; its "delegate="
    // part tells whether a module was taken.
    std::string settings_;
};

TEST_F(LogDelegate, ModuleWithBothEntryPointsGetsTheUnformattedMessage)
{
    const std::vector<std::string> calls =
        withDelegate(utility_test::programFolder() + "/libutility_test_delegate_both.so", {"3", "-2", "4"});
    // The text arrives without prefix and with its Latin-1 bytes unconverted (fc df, where the
    // file would have c3 bc c3 9f). The level filter comes first: 4 is above 3 and does not reach
    // the module, and -2 arrives as level 2.
    const std::vector<std::string> expected = {"vLogPrintf level=3 mode=1 stamp=1: message 3 gr\xfc\xdf",
                                               "vLogPrintf level=2 mode=1 stamp=1: message -2 gr\xfc\xdf"};
    EXPECT_EQ(calls, expected);
    EXPECT_NE(settings_.find("delegate=1"), std::string::npos);
    EXPECT_FALSE(exists(at("logfile.log")));
}

TEST_F(LogDelegate, ModuleWithOnlyLogPrintfGetsTheFinishedLine)
{
    // By module name, as the platform's module search finds it.
    const std::vector<std::string> calls = withDelegate("utility_test_delegate_line", {"3"});
    ASSERT_EQ(calls.size(), 1u);
    // Here the module gets what the file would have held: level digit, stamp and the text already
    // converted to UTF-8.
    EXPECT_TRUE(utility_test::matchesShape(calls[0], std::string("LogPrintf level=3 mode=2: 3 ") +
                                                         utility_test::kStampShape +
                                                         " message 3 gr\xc3\xbc\xc3\x9f"))
        << calls[0];
    EXPECT_FALSE(exists(at("logfile.log")));
}

TEST_F(LogDelegate, ModuleWithoutEntryPointsOrMissingLeavesLinesInTheFile)
{
    for (const std::string module : {"utility_test_delegate_none", "no_such_delegate"}) {
        EXPECT_TRUE(withDelegate(module, {"3"}).empty());
        // A module that loads but offers neither function ends in the same state as one that is
        // not found, -1, and logging goes on in the file.
        EXPECT_NE(settings_.find("delegate=-1"), std::string::npos) << module;
        EXPECT_EQ(messages(at("logfile.log")).size(), 1u) << module;
        // The log is appended to, so the second module's run would otherwise find two messages.
        unlink(at("logfile.log").c_str());
    }
}

}  // namespace
