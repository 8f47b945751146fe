/*
 * Runs IniFile against real files in a temporary folder and compares codes, names, values and
 * messages with literal expectations. Parsing tests hand a text to the fixture, which writes it,
 * opens it and gathers the items up to the end or the first error, so one comparison covers a
 * whole file. Other tests call open directly, to fix the codes for missing, refused and emptied
 * files and the text kept for an I/O error. The checks on owner and permissions are skipped unless
 * the process is root.
 */
#include "foundation/service/ini_file.h"
#include "platform/testing/temporary_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace de::quorvel::nubex {
namespace {

using Item = std::pair<int, std::pair<std::string, std::string>>;

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the name alone; the file comes later, from write, from an open in mode 2 or from a
        // link or FIFO that a test makes.
        mPath = mFolder + "/test.ini";
    }

    // Binary mode keeps a "\r" as given. The temporary stream is closed at the end of the
    // statement, so the text is on disk before open reads it.
    void write(const std::string& text) { std::ofstream(mPath, std::ios::binary) << text; }

    // Every status up to and including the first that is not 0 or 2.
    std::vector<Item> readAll(const std::string& text)
    {
        write(text);
        // A failed open does not hang the loop below, because next gives 3 when no file is open.
        EXPECT_EQ(mIni.open(mPath.c_str(), 0).getCode(), 0);
        std::vector<Item> items;
        for (;;) {
            // Set anew on each turn: a "?" in the result proves that next left the string alone,
            // while a section must show an emptied value.
            std::string name = "?";
            std::string value = "?";
            const int code = mIni.next(name, value).getCode();
            items.push_back({code, {name, value}});
            if (code != 0 && code != 2) {
                return items;
            }
        }
    }

    // Must stay above mFolder, since members are initialised in the order of their declaration and
    // mFolder reads this one.
    harvox::testing::TemporaryFolder mTemporary{"ini_file_test"};
    const std::string mFolder = mTemporary.path();
    std::string mPath;
    IniFile mIni;
};

TEST_F(IniFileTest, SectionsCommentsBlankLinesAndEntries)
{
    EXPECT_EQ(readAll("[Server]\n; x\n\n   \t\nport = 6613\n"),
              (std::vector<Item>{{2, {"Server", ""}}, {0, {"port", "6613"}}, {3, {"?", "?"}}}));
}

TEST_F(IniFileTest, ValuesAndQuotes)
{
    // Quotes go only as a matching pair around the value, so a lone or mixed quote stays in it.
    // Blanks after the closing quote are dropped and those inside survive. The first "=" ends the
    // name, and ";" within a value starts no comment.
    const struct {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"name = \"a b\"", "name", "a b"},
        {"name = \"a b", "name", "\"a b"},
        {"name = \"\"", "name", ""},
        {"name = 'a b'", "name", "a b"},
        {"name = \"a'", "name", "\"a'"},
        {"name = \"", "name", "\""},
        {"name=value", "name", "value"},
        {"name\t=\tvalue", "name", "value"},
        {"name = value  \t", "name", "value"},
        {"name = a=b;c", "name", "a=b;c"},
        {"name =", "name", ""},
        {"a-b_c[1] = x", "a-b_c[1]", "x"},
        {"name = \" a \" ", "name", " a "},
        {"name = x\r", "name", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readAll(std::string(c.line) + "\n"), (std::vector<Item>{{0, {c.name, c.value}}, {3, {"?", "?"}}}))
            << c.line;
    }
}

TEST_F(IniFileTest, SyntaxErrorsNameTheLine)
{
    // The bad line is the third line but gives the second item, because the comment counts as a
    // line and yields nothing. An indented header is as wrong as an indented entry.
    for (const char* line : {" indented = 1", "name value", "[a]b", "[a", "= x", "na.me = x", "\t[a]"}) {
        const std::vector<Item> items = readAll(std::string("[ok]\n; c\n") + line + "\n");
        // Has to stop the test, as items[1] would not exist in a shorter list.
        ASSERT_EQ(items.size(), 2u) << line;
        EXPECT_EQ(items[1].first, 4) << line;
        EXPECT_EQ(mIni.getStatusText(items[1].first), mPath + ":3: syntax error") << line;
    }
    EXPECT_EQ(readAll("[ My Section ]  \n"), (std::vector<Item>{{2, {" My Section ", ""}}, {3, {"?", "?"}}}));
}

TEST_F(IniFileTest, LastLineWithoutLineFeedIsAnEntryLikeAnyOther)
{
    EXPECT_EQ(readAll("a = 1\nb = 2"), (std::vector<Item>{{0, {"a", "1"}}, {0, {"b", "2"}}, {3, {"?", "?"}}}));
    EXPECT_EQ(mIni.formatMessage("unknown key"), mPath + ":2: unknown key");
    EXPECT_EQ(readAll("a = 1\n[s]"), (std::vector<Item>{{0, {"a", "1"}}, {2, {"s", ""}}, {3, {"?", "?"}}}));
    const std::vector<Item> bad = readAll("a = 1\nb");
    EXPECT_EQ(bad.back().first, 4);
    EXPECT_EQ(mIni.getStatusText(bad.back().first), mPath + ":2: syntax error");
    EXPECT_EQ(readAll(""), (std::vector<Item>{{3, {"?", "?"}}}));
}

TEST_F(IniFileTest, OpenFailuresAndStatusTexts)
{
    IniFile ini;
    std::string name = "n";
    std::string value = "v";
    EXPECT_EQ(ini.next(name, value).getCode(), 3);
    EXPECT_EQ(ini.open(mPath.c_str(), 3).getCode(), 1);
    EXPECT_EQ(ini.open(nullptr, 0).getCode(), 1);
    // The path is remembered although the open fails, which lets the next message name it.
    EXPECT_EQ(ini.open((mFolder + "/missing.ini").c_str(), 0).getCode(), 6);
    EXPECT_EQ(ini.getStatusText(6), mFolder + "/missing.ini: not found");
    EXPECT_EQ(ini.open((mFolder + "/missing.ini").c_str(), 1).getCode(), 6);
    EXPECT_EQ(ini.open(mPath.c_str(), 2).getCode(), 0);  // made empty
    EXPECT_EQ(ini.next(name, value).getCode(), 3);

    const struct {
        int code;
        const char* text;
    } texts[] = {{0, "ok"},          {1, "invalid argument"}, {2, "start of section"}, {3, "end of file"},
                 {4, "syntax error"}, {5, "invalid value"},   {6, "not found"},       {8, "not open for writing"},
                 {9, "unknown error"}, {-1, "unknown error"}};
    // The file is empty, so no line number appears. Code 7 is left out because its text depends on
    // the saved error number.
    for (const auto& t : texts) {
        EXPECT_EQ(ini.getStatusText(t.code), mPath + ": " + t.text);
    }
}

TEST_F(IniFileTest, IoErrorTextUsesTheErrorNumberOfTheFailure)
{
    IniFile ini;
    // Opening a folder for writing fails with EISDIR.
    EXPECT_EQ(ini.open(mFolder.c_str(), 1).getCode(), 7);
    errno = ENOENT;  // whatever happens later must not change the text
    EXPECT_EQ(ini.getStatusText(7), mFolder + ": Is a directory");

    // So does opening it for reading: a folder is never opened as a file.
    EXPECT_EQ(ini.open(mFolder.c_str(), 0).getCode(), 7);
    errno = 0;
    EXPECT_EQ(ini.getStatusText(7), mFolder + ": Is a directory");
}

// Mode 2 empties the file it opens: it opens as the other modes do, and
// never through a link at the name (whose file would be emptied), never a
// FIFO, never a file with another name.
TEST_F(IniFileTest, ModeTwoEmptiesOnlyAFileOfItsOwn)
{
    const std::string kept = mFolder + "/kept";
    std::ofstream(kept) << "precious\n";
    const struct {
        const char* what;
        int (*make)(const char* kept, const char* path);
    } cases[] = {
        {"link", [](const char* to, const char* path) { return symlink(to, path); }},
        {"hard link", [](const char* to, const char* path) { return link(to, path); }},
        {"FIFO", [](const char*, const char* path) { return mkfifo(path, 0666); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, as link, symlink and mkfifo fail on a name in use.
        unlink(mPath.c_str());
        ASSERT_EQ(c.make(kept.c_str(), mPath.c_str()), 0);
        EXPECT_EQ(mIni.open(mPath.c_str(), 2).getCode(), 7);
    }
    // The code 7 alone would not show that the file was left unemptied before the refusal; its
    // content does.
    std::ifstream in(kept);
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "precious");

    unlink(mPath.c_str());
    ASSERT_EQ(mIni.open(mPath.c_str(), 2).getCode(), 0);
    struct stat status {};
    // lstat does not follow links, so a link at the name could not pass for a regular file.
    ASSERT_EQ(lstat(mPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, 0);
}

TEST_F(IniFileTest, RootRefusesFilesThatOthersControl)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    write("a = 1\n");
    // From here one property is spoiled at a time and put right before the next, so each refusal
    // has a single cause.
    ASSERT_EQ(chmod(mPath.c_str(), 0666), 0);
    EXPECT_EQ(mIni.open(mPath.c_str(), 0).getCode(), 7);
    EXPECT_EQ(mIni.getStatusText(7), mPath + ": Permission denied");
    ASSERT_EQ(chmod(mPath.c_str(), 0644), 0);
    ASSERT_EQ(chown(mPath.c_str(), 65534, 0), 0);
    EXPECT_EQ(mIni.open(mPath.c_str(), 0).getCode(), 7);
    ASSERT_EQ(chown(mPath.c_str(), 0, 0), 0);
    EXPECT_EQ(mIni.open(mPath.c_str(), 0).getCode(), 0);
    // A folder above it that another user owns or anybody may write: the
    // file could be swapped under root.
    ASSERT_EQ(chmod(mFolder.c_str(), 0777), 0);
    EXPECT_EQ(mIni.open(mPath.c_str(), 0).getCode(), 7);
    ASSERT_EQ(chmod(mFolder.c_str(), 0700), 0);
    ASSERT_EQ(chown(mFolder.c_str(), 65534, 0), 0);
    EXPECT_EQ(mIni.open(mPath.c_str(), 0).getCode(), 7);
    ASSERT_EQ(chown(mFolder.c_str(), 0, 0), 0);
    EXPECT_EQ(mIni.open(mPath.c_str(), 0).getCode(), 0);
}

}  // namespace
}  // namespace de::quorvel::nubex
