/*
 * Tests the calls that steer the log at run time: level, settings, path getters, stamp and hex
 * dump. Plain tests work on the log the whole test process shares, so those that change its level
 * put it back to 5. Tests on OwnLog point the log at a file in a temporary folder and restore the
 * settings afterwards.
 */
#include "utility/lprintf.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Frees the text SetDebugSettings returns.
std::string settingsResult(const char* level, const char* path)
{
    char* text = SetDebugSettings(level, path);
    // A null return becomes "(null)", so it cannot pass for the empty text that means success.
    std::string result = text != nullptr ? text : "(null)";
    std::free(text);
    return result;
}

// Runs a test on a log of its own and gives the environment's log back.
class OwnLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFolder = utility_test::makeTempFolder();
        mPath = mFolder + "/own.log";
    }
    void TearDown() override
    {
        ResetDebugSettings();
        EnsureDebugSettings();  // the environment's settings again, flags included
        utility_test::removeTree(mFolder);
    }
    std::string mFolder;
    std::string mPath;
};

TEST(LogVariants, LevelsStampsAndStringModes)
{
    const utility_test::LogCapture capture;
    // At level 1 the level 2 line is dropped, so six calls leave five messages.
    SetLogLevel(1);
    lprintfNoTime2("hidden %d\n", 2);
    SetLogLevel(5);
    lprintfNoTime2("shown %d\n", 2);
    // The U variants read strings as UTF-8: valid ones pass unchanged, and one with invalid bytes
    // appears whole as hex in angle brackets. The other variants take Latin-1, so e9 becomes c3
    // a9.
    lprintfU1("%s|%s\n", "caf\xc3\xa9", "bad\xff\xfe");
    lprintf1("%s\n", "caf\xe9");
    lprintfUNoTime(4, "%c%s\n", 'x', "\xc3\xa9");
    lprintfNoTime5("%s\n", "\xe9");
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], "2 shown 2\n");
    EXPECT_EQ(messages[1], "1 caf\xc3\xa9|<62 61 64 ff fe>\n");
    EXPECT_EQ(messages[2], "1 caf\xc3\xa9\n");
    EXPECT_EQ(messages[3], "4 x\xc3\xa9\n");
    EXPECT_EQ(messages[4], "5 \xc3\xa9\n");
}

TEST(LogVariants, LinesWithoutStampCarryNoDate)
{
    const utility_test::LogCapture capture;
    lprintfNoTime3("plain\n");
    lprintf3("stamped\n");
    const std::string text = capture.text();
    // The first line takes 8 bytes and the next digit and blank 2, so the stamp starts at 10; its
    // 23 characters and a blank put the message at 34.
    const size_t stamped = text.find("3 plain\n3 ");
    ASSERT_EQ(stamped, 0u) << text;
    EXPECT_TRUE(utility_test::matchesShape(text.substr(10, 24), std::string(utility_test::kStampShape) + " "));
    EXPECT_EQ(text.substr(34), "stamped\n");
}

TEST(LogLevel, SetGetAndTest)
{
    // The level is kept as its magnitude, and the call returns the new value.
    EXPECT_EQ(SetLogLevel(-4), 4);
    EXPECT_EQ(GetLogLevel(), 4);
    EXPECT_EQ(IsLogLevel(4), 1);
    EXPECT_EQ(IsLogLevel(5), 0);
    EXPECT_EQ(SetLogLevel(9), 9);  // no upper bound
    EXPECT_EQ(IsLogLevel(5), 1);
    EXPECT_EQ(EnsureDebugSettings(), 1);
    SetLogLevel(5);
}

TEST_F(OwnLog, SetDebugSettingsRefusesBadInputAndChangesNothing)
{
    const std::string longPath = "/tmp/" + std::string(255, 'p');  // 260 characters
    const struct {
        const char* level;
        const char* path;
        const char* result;
    } cases[] = {
        {nullptr, mPath.c_str(), "NULL pointer"},
        {"3", nullptr, "NULL pointer"},
        {"6", mPath.c_str(), "invalid logging level"},
        {"3X", mPath.c_str(), "invalid logging level"},
        {"", mPath.c_str(), "invalid logging level"},
        {"3", longPath.c_str(), "pathname is too long"},
    };
    const int level = GetLogLevel();
    for (const auto& c : cases) {
        EXPECT_EQ(settingsResult(c.level, c.path), c.result) << (c.level ? c.level : "null");
    }
    EXPECT_EQ(GetLogLevel(), level);
    struct stat status;
    EXPECT_NE(stat(mPath.c_str(), &status), 0);  // no file was made
    // A file that cannot be opened is reported by the call itself, not at the first line written.
    EXPECT_NE(settingsResult("3", (mFolder + "/missing/x.log").c_str()), "");
}

TEST_F(OwnLog, SetDebugSettingsTakesLevelFlagsAndPath)
{
    ASSERT_EQ(settingsResult("3st", mPath.c_str()), "");
    EXPECT_EQ(GetLogLevel(), 3);
    char directory[260] = "unchanged";
    EXPECT_STREQ(GetDebugDir(directory), "");
    EXPECT_STREQ(GetDebugFile(nullptr), mPath.c_str());
    lprintf3("into the own file\n");
    // Above level 3, so the file must end after the first message.
    lprintf4("too detailed\n");
    const std::string text = utility_test::readFile(mPath);
    // Level, stamp with process and thread ids, message.
    ASSERT_GT(text.size(), 44u);
    // The 44 characters are digit and blank (2), stamp (23), a blank, two ids with their hyphen
    // (17) and a blank.
    EXPECT_TRUE(utility_test::matchesShape(text.substr(0, 44),
                                           std::string("3 ") + utility_test::kStampShape + " %%%%%%%%-%%%%%%%% "))
        << text;
    EXPECT_EQ(text.substr(44), "into the own file\n");
}

TEST_F(OwnLog, BoundedGettersAndTimeStampRoom)
{
    ASSERT_EQ(settingsResult("2", mPath.c_str()), "");
    const size_t length = mPath.size();
    std::string buffer(length + 1, '\0');
    // The size counts the terminator: a path of n characters needs n + 1 bytes, and one byte less
    // gives null.
    EXPECT_EQ(GetDebugFileN(&buffer[0], static_cast<int>(length)), nullptr);
    EXPECT_EQ(GetDebugFileN(&buffer[0], static_cast<int>(length + 1)), &buffer[0]);
    EXPECT_STREQ(buffer.c_str(), mPath.c_str());
    char empty[1];
    EXPECT_EQ(GetDebugDirN(empty, 1), empty);  // "" fits one byte

    char stamp[64];
    std::memset(stamp, '#', sizeof stamp);
    // With its leading x and blank the stamp has 25 characters, so it needs 26 bytes; with less
    // the call returns 0 and leaves the buffer alone.
    EXPECT_EQ(GetLogTimeStamp(stamp, 25), 0);
    EXPECT_EQ(stamp[0], '#');
    ASSERT_EQ(GetLogTimeStamp(stamp, 26), 25);
    EXPECT_TRUE(utility_test::matchesShape(stamp, std::string("x ") + utility_test::kStampShape));
    ASSERT_EQ(settingsResult("2t", mPath.c_str()), "");
    // The ids add 18 characters: 25 + 18 = 43, and 44 bytes with the terminator.
    EXPECT_EQ(GetLogTimeStamp(stamp, 43), 0);
    EXPECT_EQ(GetLogTimeStamp(stamp, 44), 43);
}

TEST(LogLevel, HexDumpIsOneLine)
{
    const utility_test::LogCapture capture;
    const unsigned char bytes[] = {0x01, 0xab, 0xff};
    traceHexDump(5, "frame", bytes, 3);
    traceHexDump(4, "none", nullptr, 0);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    // Each byte brings its own leading blank, hence two blanks before 01 and one after the colon
    // when there are no bytes.
    EXPECT_EQ(messages[0], "5 frame - 3 bytes:  01 ab ff\n");
    EXPECT_EQ(messages[1], "4 none - 0 bytes: \n");
}

}  // namespace
