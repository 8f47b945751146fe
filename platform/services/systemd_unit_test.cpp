#include "platform/services/systemd_unit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/testing/temporary_folder.h"

namespace harvox::platform {
namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

class SystemdUnitFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_SYSTEMD_DIR", mUnits.c_str(), 1);
        setenv("HARVOX_REGISTRY_DIR", "/srv/registry", 1);
        setenv("HARVOX_SERVICE_NAME", "not kept", 1);
        setenv("KVDEBUG", "3", 1);
    }
    void TearDown() override
    {
        for (const char* name : {"HARVOX_SYSTEMD_DIR", "HARVOX_REGISTRY_DIR", "HARVOX_SERVICE_NAME", "KVDEBUG"})
            unsetenv(name);
    }

    harvox::testing::TemporaryFolder mFolder{"systemd_unit_test"};
    const std::string mUnits = mFolder / "etc/systemd/system";
};

TEST_F(SystemdUnitFolder, InstallWritesAndEnablesRemoveTakesBack)
{
    ASSERT_EQ(0u, installSystemdUnit("Svc One", "Display", {"/usr/bin/svc", "-start"}));
    const std::string unit = mUnits + "/svc-one.service";
    const std::string text = fileText(unit);
    EXPECT_NE(std::string::npos, text.find("ExecStart=\"/usr/bin/svc\" \"-start\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Environment=\"HARVOX_REGISTRY_DIR=/srv/registry\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Environment=\"KVDEBUG=3\"\n")) << text;
    // The manager's hand-over variables and the unit folder are no settings
    // of the service.
    EXPECT_EQ(std::string::npos, text.find("HARVOX_SERVICE_NAME")) << text;
    EXPECT_EQ(std::string::npos, text.find("HARVOX_SYSTEMD_DIR")) << text;
    struct stat status;
    ASSERT_EQ(0, stat(unit.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);
    const std::string link = mUnits + "/multi-user.target.wants/svc-one.service";
    EXPECT_EQ(unit, std::filesystem::read_symlink(link).string());

    // Installing again replaces both.
    ASSERT_EQ(0u, installSystemdUnit("Svc One", "Display", {"/usr/bin/svc2", "-start"}));
    EXPECT_NE(std::string::npos, fileText(link).find("/usr/bin/svc2"));

    EXPECT_EQ(0u, removeSystemdUnit("Svc One"));
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(0u, removeSystemdUnit("Svc One"));
}

TEST_F(SystemdUnitFolder, AFolderThatCannotBeMadeIsTheFailure)
{
    std::ofstream(mFolder / "file") << "x";
    setenv("HARVOX_SYSTEMD_DIR", (mFolder / "file/units").c_str(), 1);
    EXPECT_NE(0u, installSystemdUnit("Svc", "Display", {"/usr/bin/svc", "-start"}));
}

TEST(SystemdUnit, NoFolderWithoutTheSettingWhereSystemdDoesNotRun)
{
    if (std::filesystem::is_directory("/run/systemd/system"))
        GTEST_SKIP() << "systemd runs here";
    unsetenv("HARVOX_SYSTEMD_DIR");
    EXPECT_EQ("", systemdUnitFolder());
    EXPECT_EQ(0u, installSystemdUnit("Svc", "Display", {"/usr/bin/svc", "-start"}));
    EXPECT_EQ(0u, removeSystemdUnit("Svc"));
}

}  // namespace
}  // namespace harvox::platform
