#include "utility/kvconfig.h"
#include "utility/kvprocess.h"
#include "utility/test_support/log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/testdata/temporary_folder.h"

namespace {

TEST(KVProcessMore, CommandLinesAndProgramsWithoutAShell)
{
    harvox::testing::TemporaryFolder folder("kvprocess_more_test");
    const std::string script = folder.write("probe", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.out\"\nexit 7\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);

    char line[256];
    const int length = ReadCommandLine(line, sizeof line, script.c_str(), "a b", "$(touch x)", nullptr);
    EXPECT_EQ(std::string(line), script + " a b $(touch x) ");
    EXPECT_EQ(length, static_cast<int>(std::string(line).size()));
    EXPECT_EQ(ReadCommandLine(line, 8, script.c_str(), nullptr), -1);

    // Started from an argument vector: quotes group, nothing is interpreted.
    const std::string quoted = script + " \"two words\" ;echo $(id) \"a\\\"b\"";
    const int child = ExecuteLocSession(quoted.c_str(), "title");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(utility_test::readFile(script + ".out"), "two words|;echo|$(id)|a\"b|");
    int exitCode = 0;
    const char* const arguments[] = {"one", "'two'", nullptr};
    EXPECT_EQ(ExecAndWaitSession_p(&exitCode, script.c_str(), arguments), 7);
    EXPECT_EQ(exitCode, 7);
    EXPECT_EQ(utility_test::readFile(script + ".out"), "one|'two'|");

    const utility_test::LogCapture capture;
    EXPECT_EQ(ExecuteLocSession((folder / "missing").c_str(), "t"), -1);
    EXPECT_EQ(capture.messages().back(), "5 KVProcess.ExecuteLocSession(" + (folder / "missing") + "): not found\n");
}

TEST(KVProcessMore, SearchCommandQuotesAndFallsBack)
{
    harvox::testing::TemporaryFolder folder("kvprocess search");
    const std::string tool = folder.write("tool.bat", "");
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", folder.path().c_str(), 1);
    char found[512];
    EXPECT_EQ(SearchCommand("tool", found, sizeof found), 0);
    EXPECT_EQ(std::string(found), "\"" + tool + "\"");  // the folder holds a blank
    EXPECT_EQ(SearchCommand("absent", found, sizeof found), 0);
    EXPECT_STREQ(found, "absent");
    EXPECT_EQ(SearchCommand("tool", found, 0), -1);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(GetModuleInfo("/bin/sh", "FileVersion", found, sizeof found), -9);
    LockSpinFlag();
    UnlockSpinFlag();
}

TEST(KVProcessMore, WindowSearchOverTheTitles)
{
    harvox::testing::TemporaryFolder folder("kvprocess_titles");
    setenv("HARVOX_WINDOW_TITLES", folder.write("titles", "Signature Pad\nNotes\nsignature pad\n").c_str(), 1);
    int seen = 0;
    EXPECT_EQ(FindTaskListEntryString("SIGNATURE PAD", [](void*, void* user) { return ++*static_cast<int*>(user), 1; },
                                      &seen),
              2);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(FindTaskListEntryRegex("^No", nullptr, nullptr), 1);
    EXPECT_EQ(FindTaskListEntryRegex("^Zz", nullptr, nullptr), 0);
    unsetenv("HARVOX_WINDOW_TITLES");
}

TEST(KVConfigRegistry, ValuesUnderTheClassesRoot)
{
    harvox::testing::TemporaryFolder folder("kvconfig_registry");
    setenv("HARVOX_REGISTRY_DIR", folder.path().c_str(), 1);
    EXPECT_EQ(InitReg(), 0);
    char small[4];
    EXPECT_EQ(GetRegistryKey("Home", small, sizeof small), nullptr);
    EXPECT_EQ(SetRegistryKey("Home", "/opt/quorvel"), 1);
    char* value = GetRegistryKey("Home", small, sizeof small);
    ASSERT_NE(value, nullptr);
    EXPECT_NE(value, small);  // too long for the caller's buffer
    EXPECT_STREQ(value, "/opt/quorvel");
    char buffer[64];
    EXPECT_EQ(GetRegistryKey("Home", buffer, sizeof buffer), buffer);
    char substituted[64];
    EXPECT_GE(subst_environment("$Home$/bin", substituted, sizeof substituted), 0);
    EXPECT_STREQ(substituted, "/opt/quorvel/bin");
}

}  // namespace
