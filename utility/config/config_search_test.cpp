/*
 * Tests the configuration file search, and loading through it, against real files in a temporary
 * folder tree. The fixture points the environment and the current folder into that tree before
 * each test and puts them back afterwards. Tests place files under one unique name and compare the
 * path that the search returns, while a log capture checks the exact messages. The environment and
 * current folder belong to the whole process, so tests sharing a process must not run at the same
 * time.
 */
#include "utility/config/kvconfig.h"
#include "utility/testing/child_process.h"
#include "utility/testing/log_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// SetUp saves and TearDown restores exactly these names, so a variable newly set by a test has to
// be added here.
const char* const kVariables[] = {"USERPROFILE",       "HOMEPATH",          "ALLUSERSPROFILE", "APPDATA", "HOME",
                                  "PATH",              "HARVOX_SYSTEM_DIR", "HARVOX_WINDOWS_DIR"};

// A scripted tree of every place the search looks in, with the environment
// pointing at it; the environment and the current folder are restored after.
class ConfigSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* variable : kVariables) {
            // A variable that is not set gets no entry in the map, which is how TearDown knows to
            // unset it instead of leaving it empty.
            if (const char* value = std::getenv(variable)) {
                saved_[variable] = value;
            }
        }
        char current[PATH_MAX];
        ASSERT_NE(getcwd(current, sizeof current), nullptr);
        savedFolder_ = current;
        for (const char* folder : {"cwd", "user", "homepath", "all", "appdata", "home", "path1", "path2", "system",
                                   "windows"}) {
            makeFolder(root_ + "/" + folder);
            // The current folder and the PATH folders are searched directly, so cwd, path1 and
            // path2 get no QUORVEL subfolder.
            if (std::string(folder) != "cwd" && std::string(folder).compare(0, 4, "path") != 0) {
                makeFolder(root_ + "/" + folder + "/QUORVEL");
            }
        }
        ASSERT_EQ(chdir((root_ + "/cwd").c_str()), 0);
        setenv("USERPROFILE", (root_ + "/user").c_str(), 1);
        // The trailing slash is deliberate: the expected paths hold a single slash, so the search
        // must not add a second one.
        setenv("HOMEPATH", (root_ + "/homepath/").c_str(), 1);
        setenv("ALLUSERSPROFILE", (root_ + "/all").c_str(), 1);
        setenv("APPDATA", (root_ + "/appdata").c_str(), 1);
        setenv("HOME", (root_ + "/home").c_str(), 1);
        // The list has empty elements at the start, in the middle and at the end, plus a folder
        // with a trailing slash. The search must get past them and still reach path1 and path2.
        setenv("PATH", (":" + root_ + "/path1::" + root_ + "/path2/:").c_str(), 1);
        setenv("HARVOX_SYSTEM_DIR", (root_ + "/system/").c_str(), 1);
        setenv("HARVOX_WINDOWS_DIR", (root_ + "/windows").c_str(), 1);
    }

    void TearDown() override
    {
        for (const char* variable : kVariables) {
            const auto saved = saved_.find(variable);
            if (saved != saved_.end()) {
                setenv(variable, saved->second.c_str(), 1);
            } else {
                unsetenv(variable);
            }
        }
        // Leaves the tree before it is removed, since the current folder lies inside it.
        EXPECT_EQ(chdir(savedFolder_.c_str()), 0);
        // This file lies outside the temporary tree, so removeTree does not reach it. The result
        // is ignored because only the order test creates the file.
        unlink(besideProgram().c_str());
        utility_test::removeTree(root_);
    }

    // A failed assertion here returns from this helper only; the calling test or SetUp runs on.
    static void makeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path; }

    // Turns every nonzero result into one text, so a test can compare a path or a miss in the same
    // way. The default size equals the path buffer in cfg_init.
    std::string find(const std::string& name, int size = 260) const
    {
        // The '#' filling leaves no zero byte in the buffer, so the terminator has to come from
        // cfg_findfile.
        std::vector<char> path(static_cast<size_t>(size) + 1, '#');
        return cfg_findfile(name.c_str(), path.data(), size) == 0 ? std::string(path.data()) : "(not found)";
    }

    std::string besideProgram() const { return utility_test::programFolder() + "/" + name_; }

    // Must stay declared before name_, whose initializer reads it.
    const std::string root_ = utility_test::makeTempFolder();
    // Unique, since the program's folder is shared with other tests.
    const std::string name_ = "search-" + root_.substr(root_.rfind('-') + 1) + ".ini";

private:
    std::map<std::string, std::string> saved_;
    std::string savedFolder_;
};

// All 16 files exist at the start, and each one found is deleted, so every lookup must fall
// through to exactly the next place in the list.
TEST_F(ConfigSearch, PlacesAreTriedInOrder)
{
    // The first entry is the bare name, because a hit in the current folder is returned as a
    // relative path.
    const std::vector<std::string> places = {
        name_,
        besideProgram(),
        root_ + "/user/QUORVEL/" + name_,
        root_ + "/user/" + name_,
        root_ + "/homepath/QUORVEL/" + name_,
        root_ + "/homepath/" + name_,
        root_ + "/all/QUORVEL/" + name_,
        root_ + "/all/" + name_,
        root_ + "/appdata/QUORVEL/" + name_,
        root_ + "/appdata/" + name_,
        root_ + "/home/QUORVEL/" + name_,
        root_ + "/home/" + name_,
        root_ + "/path1/" + name_,
        root_ + "/path2/" + name_,
        root_ + "/system/" + name_,
        root_ + "/windows/" + name_,
    };
    for (const std::string& place : places) {
        utility_test::writeFile(place, "where = " + place + "\n");
    }
    for (const std::string& place : places) {
        EXPECT_EQ(find(name_), place);
        // A file left behind would be found again and spoil every later comparison, so the test
        // stops here.
        ASSERT_EQ(unlink(place.c_str()), 0);
    }
    EXPECT_EQ(find(name_), "(not found)");
}

TEST_F(ConfigSearch, SystemFoldersOnlyWithPath)
{
    utility_test::writeFile(root_ + "/windows/" + name_, "x = 1\n");
    EXPECT_EQ(find(name_), root_ + "/windows/" + name_);
    // Nothing but PATH changes between the two lookups, so the miss can only come from its
    // absence.
    unsetenv("PATH");
    EXPECT_EQ(find(name_), "(not found)");
}

TEST_F(ConfigSearch, AbsoluteNamesFoldersAndLengths)
{
    utility_test::writeFile(root_ + "/cwd/" + name_, "x = 1\n");
    utility_test::writeFile(root_ + "/home/" + name_, "x = 1\n");
    EXPECT_EQ(find(root_ + "/cwd/" + name_), root_ + "/cwd/" + name_);
    // An absolute name has no fallback: files of the same name exist in cwd and home, yet neither
    // is returned.
    EXPECT_EQ(find(root_ + "/user/" + name_), "(not found)");

    // A folder of that name does not count; a path that does not fit is
    // passed over.
    unlink((root_ + "/cwd/" + name_).c_str());
    // The file had to be deleted first, since mkdir fails on an existing name.
    makeFolder(root_ + "/cwd/" + name_);
    EXPECT_EQ(find(name_), root_ + "/home/" + name_);
    // This size holds exactly the bare name and its terminator, but that name is now a folder. The
    // longer path in home must be passed over, not cut short.
    EXPECT_EQ(find(name_, static_cast<int>(name_.size() + 1)), "(not found)");

    // 300 characters exceed the default size of 260.
    const std::string tooLong(300, 'n');
    const utility_test::LogCapture capture;
    EXPECT_EQ(find(tooLong), "(not found)");
    EXPECT_EQ(find(""), "(not found)");
    // The leading digit is the number of the lprintf function used. The single entry also shows
    // that the empty name fails without a message.
    const std::vector<std::string> expected = {"2 KVConfig.cfg_findfile(" + tooLong + "): too long\n"};
    EXPECT_EQ(capture.messages(), expected);
}

// A root process skips files that another user could have written, as if
// they were missing, and says so once per file; devices are never read.
TEST_F(ConfigSearch, UntrustedFilesAreSkippedAndLoggedOnce)
{
    // The chown below needs root as well.
    if (geteuid() != 0) {
        GTEST_SKIP() << "only a root process checks owners";
    }
    const std::string foreign = root_ + "/cwd/" + name_;
    const std::string open = root_ + "/user/QUORVEL/" + name_;
    const std::string inOpenFolder = root_ + "/appdata/" + name_;
    const std::string trusted = root_ + "/home/" + name_;
    // The first three places come before home in the search order, so the home file is returned
    // only when all of them are passed over.
    for (const std::string& place : {foreign, open, inOpenFolder, trusted}) {
        utility_test::writeFile(place, "x = 1\n");
    }
    // Each of the three files gets one different defect: its owner, its own mode, or the mode of
    // its folder.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(open.c_str(), 0666), 0);
    ASSERT_EQ(chmod((root_ + "/appdata").c_str(), 0777), 0);

    const utility_test::LogCapture capture;
    EXPECT_EQ(find(name_), trusted);
    // The repeated lookup must return the same path without adding messages to the list below.
    EXPECT_EQ(find(name_), trusted);
    ConfigData* data = nullptr;
    // The file in cwd is named by its absolute path this time, so it is logged again under that
    // path. The handle stays null and needs no cfg_free.
    EXPECT_EQ(cfg_init(&data, foreign.c_str()), -3);
    EXPECT_EQ(find("/dev/zero"), "(not found)");
    const std::string why = "): refused, not trusted: it or a folder above it belongs to another user, or others may "
                            "write it\n";
    const std::vector<std::string> expected = {
        "1 KVConfig.openConfigFile(" + name_ + why,  // in the current folder
        "1 KVConfig.openConfigFile(" + open + why,
        "1 KVConfig.openConfigFile(" + inOpenFolder + why,
        "1 KVConfig.openConfigFile(" + foreign + why,
        "1 KVConfig.openConfigFile(/dev/zero): refused, not a regular file\n",
    };
    EXPECT_EQ(capture.messages(), expected);
}

TEST_F(ConfigSearch, InitLoadsTheFileFound)
{
    // A marker that is never dereferenced; finding it unchanged shows that -3 is returned before
    // the handle is written.
    ConfigData* data = reinterpret_cast<ConfigData*>(0x10);
    EXPECT_EQ(cfg_init(&data, name_.c_str()), -3);
    EXPECT_EQ(data, reinterpret_cast<ConfigData*>(0x10));

    const std::string path = root_ + "/appdata/QUORVEL/" + name_;
    // The value is an expression, so the 3 expected below shows that getint evaluates it.
    utility_test::writeFile(path, "[Pad]\nMonitorIndex = 2 + 1\n");
    const utility_test::LogCapture capture;
    data = nullptr;
    ASSERT_EQ(cfg_init(&data, name_.c_str()), 0);
    int value = 0;
    EXPECT_EQ(getint(data, "[Pad]MonitorIndex", &value), 0);
    EXPECT_EQ(value, 3);
    cfg_free(&data);
    const std::vector<std::string> messages = capture.messages();
    ASSERT_FALSE(messages.empty());
    // Only the first message is compared, because cfg_intinit logs another one while reading.
    EXPECT_EQ(messages[0], "4 KVConfig.cfg_init() - loading " + name_ + " (" + path + ")\n");

    // The explicit length of 8 keeps the embedded zero bytes, where a plain conversion would stop
    // after three characters. The text starts with FF FE, one of the two marks that
    // checkByteOrderMark refuses.
    utility_test::writeFile(path, std::string("\xff\xfe[\0x\0]\0", 8));
    data = nullptr;
    EXPECT_EQ(cfg_init(&data, name_.c_str()), -2);
    // The handle was created before the mark was read, so null here shows that cfg_init freed it.
    EXPECT_EQ(data, nullptr);
}

}  // namespace
