#include "platform/files/checked_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/other_user.h"
#include "platform/testing/temporary_folder.h"

namespace harvox::platform {
namespace {

using harvox::testing::kOtherUser;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t entriesIn(const std::string& folder)
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

class CheckedFile : public ::testing::Test {
protected:
    // The folder open as a descriptor.
    Descriptor open(const std::string& folder) const
    {
        return Descriptor(openFolder(folder, FolderRule::any));
    }

    harvox::testing::TemporaryFolder mFolder{"checked_file"};
};

// Which links a walk follows and which folders it takes, as root: another
// user's link in a sticky folder is followed only when any link may be; a
// folder that others may write passes only when the folders need no trust.
TEST_F(CheckedFile, WalksFollowOnlyTheLinksTheirRuleAllows)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    ASSERT_EQ(0, chmod(mFolder.path().c_str(), 0755));
    const std::string shared = mFolder / "shared";
    const std::string open = mFolder / "open";
    ASSERT_EQ(0, mkdir(shared.c_str(), 01777));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, mkdir(open.c_str(), 0777));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    mFolder.write("file", "x");
    ASSERT_EQ(0, symlink(mFolder.path().c_str(), (shared + "/own").c_str()));
    ASSERT_EQ(0, harvox::testing::runAsOtherUser("ln -s '" + mFolder.path() + "' '" + shared + "/theirs'"));
    const struct {
        std::string path;
        FolderRule rule;
        int error;  // 0: the walk reaches "file"
    } cases[] = {
        {shared + "/own/file", FolderRule::trusted, 0},
        {shared + "/theirs/file", FolderRule::any, 0},
        {shared + "/theirs/file", FolderRule::safeLinks, EACCES},
        {shared + "/theirs/file", FolderRule::trusted, EACCES},
        {open + "/file", FolderRule::safeLinks, 0},
        {open + "/file", FolderRule::trusted, EACCES},
        {open + "/../file", FolderRule::trusted, 0},
        {mFolder.path(), FolderRule::any, EISDIR},
        {mFolder / "missing/file", FolderRule::any, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string name;
        FolderRefusal refusal;
        const Descriptor folder(openFolderOf(c.path, c.rule, &name, &refusal));
        EXPECT_EQ(c.error, folder.valid() ? 0 : errno);
        EXPECT_EQ(c.error == EACCES, !refusal.reason.empty()) << refusal.reason;
        if (folder.valid()) {
            EXPECT_EQ("file", name);
        }
    }
}

// A new file is made whole under a name of its own: renamed over a link
// (whose target is never touched) or linked where nothing lies, and
// nothing else is left in the folder.
TEST_F(CheckedFile, NewFilesTakeThePlaceOfWhatLiesAtTheName)
{
    const std::string target = mFolder.write("target", "kept");
    ASSERT_EQ(0, symlink(target.c_str(), (mFolder / "unit").c_str()));
    const Descriptor folder = open(mFolder.path());
    NewFile file;
    file.content = "text";
    file.mode = 0644;
    EXPECT_EQ(EEXIST, placeNewFile(folder.get(), "unit", file, false));
    EXPECT_EQ(0, placeNewFile(folder.get(), "unit", file, true));
    EXPECT_EQ("text", contentOf(mFolder / "unit"));
    EXPECT_EQ("kept", contentOf(target));
    struct stat status {};
    ASSERT_EQ(0, lstat((mFolder / "unit").c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(0644u, status.st_mode & 07777);
    EXPECT_EQ(0, placeNewFile(folder.get(), "fresh", file, false));
    EXPECT_EQ(0, placeNewLink(folder.get(), "link", target));
    EXPECT_EQ(target, std::filesystem::read_symlink(mFolder / "link").string());
    EXPECT_EQ(4u, entriesIn(mFolder.path()));
}

// Whatever lies at a name is taken away, a folder with all in it; a link in
// it is removed, never followed.
TEST_F(CheckedFile, RemovingAFolderNeverFollowsItsLinks)
{
    const std::string target = mFolder.write("target", "kept");
    std::filesystem::create_directories(mFolder / "name/a/b");
    mFolder.write("name/a/file", "x");
    ASSERT_EQ(0, symlink(mFolder.path().c_str(), (mFolder / "name/a/b/up").c_str()));
    const Descriptor folder = open(mFolder.path());
    EXPECT_EQ(0, removeAnyAt(folder.get(), "name"));
    EXPECT_EQ(0, removeAnyAt(folder.get(), "missing"));
    EXPECT_EQ("kept", contentOf(target));
    EXPECT_EQ(1u, entriesIn(mFolder.path()));
}

// A log file of root's own is appended to; one with another name (a hard
// link to another file), another user's, a device or a link is refused,
// and a FIFO of another user's never keeps the opener waiting.
TEST_F(CheckedFile, LogFilesAreRootsOwnAndHaveNoOtherName)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    const Descriptor folder = open(mFolder.path());
    const std::string precious = mFolder.write("precious", "kept");
    ASSERT_EQ(0, link(precious.c_str(), (mFolder / "hard.log").c_str()));
    mFolder.write("theirs.log", "");
    ASSERT_EQ(0, chown((mFolder / "theirs.log").c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(0, mkfifo((mFolder / "fifo.log").c_str(), 0600));
    ASSERT_EQ(0, chown((mFolder / "fifo.log").c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(0, symlink("/dev/null", (mFolder / "null.log").c_str()));
    const struct {
        const char* name;
        int error;
    } cases[] = {
        {"new.log", 0}, {"hard.log", EPERM}, {"theirs.log", EPERM}, {"fifo.log", EPERM}, {"null.log", ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Descriptor file(openLogFileAt(folder.get(), c.name, 0600));
        EXPECT_EQ(c.error, file.valid() ? 0 : errno);
    }
    EXPECT_EQ("kept", contentOf(precious));
    EXPECT_EQ(ENODEV, Descriptor(openLogFile("/dev/null", 0600)).valid() ? 0 : errno);
}

}  // namespace
}  // namespace harvox::platform
