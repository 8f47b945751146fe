/*
 * Tests the naming, the text, the installing and the removing of systemd units. The plain tests
 * check pure text functions and the case without a unit folder. SystemdUnitFolder points
 * HARVOX_SYSTEMD_DIR into a temporary folder, so that installs do not touch the machine's own
 * units. SystemdUnitOtherUser builds on it and needs root: it prepares files, links and folders of
 * another user and checks that an install neither writes into them nor accepts folders that user
 * controls. Those installs run in a child process with a time limit, because opening a FIFO can
 * block.
 */
#include "platform/services/systemd_unit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <fstream>
#include <iterator>

#include "platform/testing/other_user.h"
#include "platform/testing/systemd_verify.h"
#include "platform/testing/temporary_folder.h"

namespace harvox::platform {
namespace {

constexpr uid_t kOtherUserId = harvox::testing::kOtherUser;

// A file that cannot be opened reads as empty text, so a check for empty content does not show
// that the file exists.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The second case shows that separators at either end leave no dash and that a run such as "--"
// gives one. In the third, the two UTF-8 bytes of the first letter lie above 0x7F, so they count
// as separators and vanish at the start instead of being lower-cased.
TEST(SystemdUnit, NameFromTheServiceName)
{
    const struct {
        const char* service;
        const char* unit;
    } cases[] = {
        {"Harvox Capture Service 3", "harvox-capture-service-3.service"},
        {"  Two--Dashes_and.dots ", "two-dashes-and-dots.service"},
        {"\xc3\x84rger x", "rger-x.service"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.unit, systemdUnitName(c.service)) << c.service;
}

// The setting and the command differ in how they treat '$': $HOME stays single in Environment,
// while $dir becomes $$dir in ExecStart. In the setting, %h becomes %%h, and quotes and
// backslashes each get a backslash in front.
TEST(SystemdUnit, TextQuotesWhatSystemdWouldReadOtherwise)
{
    EXPECT_EQ("# Written when the service was installed; removed when it is uninstalled.\n"
              "[Unit]\n"
              "Description=Harvox Capture Service 3\n"
              "\n"
              "[Service]\n"
              "Type=forking\n"
              "Environment=\"HARVOX_REGISTRY_DIR=/srv/a b\"\n"
              "Environment=\"KVDEBUG=5 %%h \\\"q\\\" $HOME \\\\x\"\n"
              "ExecStart=\"/opt/my $$dir/Harvox3\" \"-start\"\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n",
              systemdUnitText("Harvox Capture Service 3", {"/opt/my $dir/Harvox3", "-start"},
                              {"HARVOX_REGISTRY_DIR=/srv/a b", "KVDEBUG=5 %h \"q\" $HOME \\x"}));
}

// Gives each test a unit folder path that does not exist yet, and an environment with settings to
// keep and settings to drop.
class SystemdUnitFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_SYSTEMD_DIR", mUnits.c_str(), 1);
        setenv("HARVOX_REGISTRY_DIR", "/srv/registry", 1);
        // Its name begins with the kept prefix HARVOX_, so it would land in the unit if the list
        // of dropped names were not checked first.
        setenv("HARVOX_SERVICE_NAME", "not kept", 1);
        setenv("KVDEBUG", "3", 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so what is left set here would reach the
        // tests that run later.
        for (const char* name : {"HARVOX_SYSTEMD_DIR", "HARVOX_REGISTRY_DIR", "HARVOX_SERVICE_NAME", "KVDEBUG"})
            unsetenv(name);
    }

    // mFolder must stay declared before mUnits, whose initializer uses it; members are initialized
    // in the order of declaration.
    harvox::testing::TemporaryFolder mFolder{"systemd_unit_test"};
    const std::string mUnits = mFolder / "etc/systemd/system";
};

TEST_F(SystemdUnitFolder, InstallWritesAndEnablesRemoveTakesBack)
{
    // The unit folder is missing at this point, so the install also has to make it and the wants
    // folder.
    ASSERT_EQ(0u, installSystemdUnit("Svc One", "Display", {"/usr/bin/true", "-start"}));
    const std::string unit = mUnits + "/svc-one.service";
    harvox::testing::expectSystemdAccepts(unit);
    const std::string text = fileText(unit);
    EXPECT_NE(std::string::npos, text.find("ExecStart=\"/usr/bin/true\" \"-start\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Environment=\"HARVOX_REGISTRY_DIR=/srv/registry\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Environment=\"KVDEBUG=3\"\n")) << text;
    // The manager's hand-over variables and the unit folder are no settings
    // of the service.
    EXPECT_EQ(std::string::npos, text.find("HARVOX_SERVICE_NAME")) << text;
    EXPECT_EQ(std::string::npos, text.find("HARVOX_SYSTEMD_DIR")) << text;
    struct stat status;
    ASSERT_EQ(0, stat(unit.c_str(), &status));
    // The mask removes the file type bits and leaves the permissions to compare.
    EXPECT_EQ(0644u, status.st_mode & 07777);
    const std::string link = mUnits + "/multi-user.target.wants/svc-one.service";
    EXPECT_EQ(unit, std::filesystem::read_symlink(link).string());

    // Installing again replaces both.
    ASSERT_EQ(0u, installSystemdUnit("Svc One", "Display", {"/usr/bin/false", "-start"}));
    harvox::testing::expectSystemdAccepts(unit);
    // Reading through the link shows that it leads to the new unit.
    EXPECT_NE(std::string::npos, fileText(link).find("/usr/bin/false"));
    // Nothing else is left in the folders.
    const std::pair<std::string, int> entries[] = {{mUnits, 2}, {mUnits + "/multi-user.target.wants", 1}};
    for (const auto& [folder, count] : entries) {
        EXPECT_EQ(count,
                  std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()))
            << folder;
    }

    EXPECT_EQ(0u, removeSystemdUnit("Svc One"));
    EXPECT_FALSE(std::filesystem::exists(unit));
    // exists() follows links and would report a dangling one as absent; is_symlink looks at the
    // link itself.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // Removing what is already gone counts as success.
    EXPECT_EQ(0u, removeSystemdUnit("Svc One"));
}

TEST_F(SystemdUnitFolder, AFolderThatCannotBeMadeIsTheFailure)
{
    // A regular file stands where a parent folder would be needed, so the unit folder cannot be
    // made, not even by root.
    std::ofstream(mFolder / "file") << "x";
    setenv("HARVOX_SYSTEMD_DIR", (mFolder / "file/units").c_str(), 1);
    EXPECT_NE(0u, installSystemdUnit("Svc", "Display", {"/usr/bin/true", "-start"}));
}

// What systemd would not start is said before a unit is written: a
// program path it cannot name, text that is not UTF-8.
TEST_F(SystemdUnitFolder, CommandsThatAUnitCannotHoldAreRefused)
{
    // Spaces and '%' in a program path are accepted, since quoting and doubling can express them.
    // The line feed is reported by its byte value, 0x0a, as it would not be readable in a message.
    const struct {
        std::string program;
        std::string argument;
        std::string said;  // part of the refusal; empty: none
    } cases[] = {
        {"/usr/bin/true", "-start", ""},
        {"/opt/a b%c/Harvox3", "-start", ""},
        {"/opt/a$b/Harvox3", "-start", "holds '$': /opt/a$b/Harvox3"},
        {"/opt/a\"b/Harvox3", "-start", "holds '\"'"},
        {"/opt/a\\b/Harvox3", "-start", "holds '\\'"},
        {"/opt/a'b/Harvox3", "-start", "holds '''"},
        {"/opt/a\nb/Harvox3", "-start", "holds the byte 0x0a"},
        {"Harvox3", "-start", "absolute path"},
        {"/usr/bin/true", "\xff", "not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string problem = systemdUnitProblem({c.program, c.argument});
        if (c.said.empty()) {
            EXPECT_EQ("", problem);
        } else {
            EXPECT_NE(std::string::npos, problem.find(c.said)) << problem;
            // The install applies the same check as systemdUnitProblem but returns a number
            // without the reason.
            EXPECT_EQ(87u, installSystemdUnit("Svc", "Display", {c.program, c.argument}));
        }
    }
    // KVDEBUG is a prefix, so KVDEBUGDIR is kept as well and its value is checked. The message
    // names the setting up to the '='. TearDown does not know this variable, so the test unsets it
    // itself.
    setenv("KVDEBUGDIR", "/tmp/\xff", 1);
    EXPECT_NE(std::string::npos, systemdUnitProblem({"/usr/bin/true", "-start"}).find("the setting KVDEBUGDIR"));
    unsetenv("KVDEBUGDIR");
    // systemdUnitProblem may make the folders, but it writes no unit, and the installs above were
    // refused before writing one.
    EXPECT_FALSE(std::filesystem::exists(mUnits + "/svc.service"));
}

// installSystemdUnit in a child process, which a FIFO cannot keep waiting
// for ever: its result, or -1 when it did not end within the bound.
long installInChild(const char* service)
{
    const pid_t child = fork();
    if (child == 0) {
        // If the install hangs, SIGALRM ends the child after 30 seconds; WIFEXITED is then false
        // and the parent returns -1.
        alarm(30);
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process. The result is reduced to 0 or 1 because an exit status keeps only 8 bits of an
        // error number.
        _exit(installSystemdUnit(service, "Display", {"/usr/bin/true", "-start"}) == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class SystemdUnitOtherUser : public SystemdUnitFolder {
protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp, so no variables are set; the unsetenv calls in
        // TearDown do no harm then.
        if (geteuid() != 0) {
            GTEST_SKIP() << "another user needs root";
        }
        SystemdUnitFolder::SetUp();
        // Others need search permission here, or the other user could not reach the folders below.
        ASSERT_EQ(0, chmod(mFolder.path().c_str(), 0755));
        std::filesystem::create_directories(mUnits);
    }
    // A folder of the other user's, outside the unit folder.
    std::string othersFolder(const std::string& name)
    {
        const std::string folder = mFolder / name;
        // EXPECT is used because ASSERT returns without a value, which a function that returns a
        // string does not allow.
        EXPECT_EQ(0, mkdir(folder.c_str(), 0755));
        EXPECT_EQ(0, chown(folder.c_str(), kOtherUserId, kOtherUserId));
        return folder;
    }
    static bool isEmpty(const std::string& folder) { return std::filesystem::is_empty(folder); }
};

// Another user made names in the unit folder while they could write there (a
// file and a FIFO where the unit used to be written first); the folder is
// root's alone now. The unit is written beside them, never into them, and
// belongs to root.
TEST_F(SystemdUnitOtherUser, WritesNothingIntoWhatAnotherUserLeftInTheFolder)
{
    // The folder is open to all just while the other user leaves the names. It goes back to 0755
    // before the install, which would refuse mode 1777.
    ASSERT_EQ(0, chmod(mUnits.c_str(), 01777));
    ASSERT_EQ(0, harvox::testing::runAsOtherUser("cd '" + mUnits +
                                                 "' && : > file-left.service.new && chmod 666 file-left.service.new"
                                                 " && mkfifo -m 666 fifo-left.service.new"));
    ASSERT_EQ(0, chmod(mUnits.c_str(), 0755));
    // The services are named to match the leftovers: "File Left" gives file-left.service, beside
    // which file-left.service.new already lies.
    for (const char* service : {"File Left", "Fifo Left"}) {
        SCOPED_TRACE(service);
        EXPECT_EQ(0, installInChild(service));
        const std::string unit = mUnits + "/" + systemdUnitName(service);
        struct stat status {};
        // lstat does not follow links, so a link in the unit's place would fail the check for a
        // regular file.
        ASSERT_EQ(0, lstat(unit.c_str(), &status));
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(0u, status.st_uid);
        EXPECT_EQ(0644u, status.st_mode & 07777);
        harvox::testing::expectSystemdAccepts(unit);
    }
    // The other user's file is still empty, so the unit's text did not go through it.
    EXPECT_EQ("", fileText(mUnits + "/file-left.service.new"));
}

// A unit folder, or its wants folder, that another user may change or that
// is a link of theirs, is refused; nothing is written into their folders.
TEST_F(SystemdUnitOtherUser, RefusesFoldersAnotherUserControls)
{
    const std::string wants = mUnits + "/multi-user.target.wants";
    const std::string theirs = othersFolder("theirs");
    const std::string links = othersFolder("links");
    const struct {
        const char* what;
        // Steps are joined with '|', so one failing call is enough to make the result non-zero and
        // stop the test before it checks an install under the wrong conditions.
        std::function<int()> prepare;  // 0 on success
        std::string units;             // HARVOX_SYSTEMD_DIR
    } cases[] = {
        {"unit folder writable by all", [&] { return chmod(mUnits.c_str(), 0777); }, mUnits},
        {"unit folder of mode 1777", [&] { return chmod(mUnits.c_str(), 01777); }, mUnits},
        {"unit folder of the other user", [&] { return chown(mUnits.c_str(), kOtherUserId, kOtherUserId); }, mUnits},
        {"unit folder a link of the other user",
         [&] { return harvox::testing::runAsOtherUser("ln -sfn '" + theirs + "' '" + links + "/units'"); },
         links + "/units"},
        {"unit folder below a folder of the other user", [&] { return 0; }, theirs + "/units"},
        {"wants folder of the other user",
         [&] { return mkdir(wants.c_str(), 0755) | chown(wants.c_str(), kOtherUserId, kOtherUserId); }, mUnits},
        {"wants folder writable by all", [&] { return mkdir(wants.c_str(), 0777) | chmod(wants.c_str(), 0777); },
         mUnits},
        {"wants folder a link of the other user",
         [&] {
             return chmod(mUnits.c_str(), 01777) |
                    harvox::testing::runAsOtherUser("ln -s '" + theirs + "' '" + wants + "'") |
                    chmod(mUnits.c_str(), 0755);
         },
         mUnits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes owners, modes or links, so the unit folder is built afresh for the
        // next one. theirs and links stay, as theirs has to remain empty throughout.
        std::filesystem::remove_all(mUnits);
        std::filesystem::create_directories(mUnits);
        ASSERT_EQ(0, chmod(mUnits.c_str(), 0755));
        ASSERT_EQ(0, c.prepare());
        // The child inherits this value through fork. In some cases it leads to a path outside
        // mUnits, which is why theirs is checked as well.
        setenv("HARVOX_SYSTEMD_DIR", c.units.c_str(), 1);
        EXPECT_NE(0, installInChild("Svc"));
        EXPECT_TRUE(isEmpty(theirs));
        EXPECT_FALSE(std::filesystem::exists(mUnits + "/svc.service"));
    }
}

TEST(SystemdUnit, NoFolderWithoutTheSettingWhereSystemdDoesNotRun)
{
    // With systemd running, the default would be the machine's real unit folder, and the install
    // below could write there.
    if (std::filesystem::is_directory("/run/systemd/system"))
        GTEST_SKIP() << "systemd runs here";
    unsetenv("HARVOX_SYSTEMD_DIR");
    EXPECT_EQ("", systemdUnitFolder());
    // Without a unit folder both calls return success before they open or check anything.
    EXPECT_EQ(0u, installSystemdUnit("Svc", "Display", {"/usr/bin/svc", "-start"}));
    EXPECT_EQ(0u, removeSystemdUnit("Svc"));
}

}  // namespace
}  // namespace harvox::platform
