// The window titles a worker sees: the lines of the file that
// HARVOX_WINDOW_TITLES names.
#include "platform/windows/window_titles.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

class WindowTitlesTest : public ::testing::Test {
protected:
    WindowTitlesTest()
    {
        char pattern[] = "/tmp/window-titles-XXXXXX";
        // mkstemp creates the file and writes its name over the X's, so pattern is the real path
        // only after this call.
        const int file = mkstemp(pattern);
        if (file >= 0)
            close(file);
        mFile = pattern;
    }
    ~WindowTitlesTest() override
    {
        unlink(mFile.c_str());
        // The environment outlives the fixture, and the second test relies on starting with the
        // variable unset.
        unsetenv("HARVOX_WINDOW_TITLES");
    }

    std::string mFile;
    // Filled beforehand so that the tests also show that old entries are cleared.
    std::vector<std::u16string> mTitles{u"stale"};
};

TEST_F(WindowTitlesTest, LinesOfTheNamedFileAreTheTitles)
{
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // it is read. Expected of it: the empty line counts as a title, the \xff line does not, and
    // the last line needs no LF.
    std::ofstream(mFile, std::ios::binary) << "first\r\n\n\xc3\xa4 second\nbad \xff line\nlast";
    setenv("HARVOX_WINDOW_TITLES", mFile.c_str(), 1);
    ASSERT_TRUE(harvox::platform::listWindowTitles(&mTitles));
    EXPECT_EQ(mTitles, (std::vector<std::u16string>{u"first", u"", u"\u00e4 second", u"last"}));
}

TEST_F(WindowTitlesTest, NoFileNamedMeansNoWindowsAndAMissingFileFails)
{
    EXPECT_TRUE(harvox::platform::listWindowTitles(&mTitles));
    EXPECT_TRUE(mTitles.empty());
    setenv("HARVOX_WINDOW_TITLES", (mFile + ".missing").c_str(), 1);
    EXPECT_FALSE(harvox::platform::listWindowTitles(&mTitles));
}

}  // namespace
