/*
 * Tests the process module through its C interface, along with the registry values of the
 * configuration. Programs are really started, from a script written to a temporary folder, and
 * failures are checked by the captured log lines, which begin with the level digit. PATH, the
 * window titles file and the registry folder are steered through environment variables, which the
 * whole process shares. The window searches use a fixture that builds a known list of titles
 * before each test and takes it down afterwards.
 */
#include "utility/config/kvconfig.h"
#include "utility/kvprocess.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/temporary_folder.h"
#include "platform/windows/window_messages.h"

namespace {

TEST(KVProcessMore, CommandLinesAndProgramsWithoutAShell)
{
    harvox::testing::TemporaryFolder folder("kvprocess_more_test");
    // The script writes each of its arguments followed by "|" to a file beside itself, so the file
    // shows exactly how the line was split. The exit code 7 is there to be recognized.
    const std::string script = folder.write("probe", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.out\"\nexit 7\n");
    // posix_spawn runs the file itself, which needs the execute permission.
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);

    char line[256];
    const int length = ReadCommandLine(line, sizeof line, script.c_str(), "a b", "$(touch x)", nullptr);
    // The arguments are joined as they stand, with a blank after each, the last one included.
    EXPECT_EQ(std::string(line), script + " a b $(touch x) ");
    EXPECT_EQ(length, static_cast<int>(std::string(line).size()));
    // A size of 8 leaves 7 characters, too few for the path of the script.
    EXPECT_EQ(ReadCommandLine(line, 8, script.c_str(), nullptr), -1);

    // Started from an argument vector: quotes group, nothing is interpreted.
    const std::string quoted = script + " \"two words\" ;echo $(id) \"a\\\"b\"";
    const int child = ExecuteLocSession(quoted.c_str(), "title");
    ASSERT_GT(child, 0);
    int status = 0;
    // ExecuteLocSession does not wait, so the test reaps the child; only then is the output file
    // complete.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The single backslash before a quote gives a literal quote inside the group, hence a"b as one
    // argument.
    EXPECT_EQ(utility_test::readFile(script + ".out"), "two words|;echo|$(id)|a\"b|");
    int exitCode = 0;
    // Single quotes mean nothing to the splitting and reach the program unchanged.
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
    // The blank in the folder's name is what makes SearchCommand add quotes.
    harvox::testing::TemporaryFolder folder("kvprocess search");
    const std::string tool = folder.write("tool.bat", "");
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // With this folder alone in PATH, the result does not depend on the programs installed on the
    // machine.
    setenv("PATH", folder.path().c_str(), 1);
    char found[512];
    // "tool" has no dot, so it is tried as it is, then with .exe, .com and .cmd, and found with
    // .bat.
    EXPECT_EQ(SearchCommand("tool", found, sizeof found), 0);
    EXPECT_EQ(std::string(found), "\"" + tool + "\"");  // the folder holds a blank
    EXPECT_EQ(SearchCommand("absent", found, sizeof found), 0);
    EXPECT_STREQ(found, "absent");
    EXPECT_EQ(SearchCommand("tool", found, 0), -1);
    // The checks above do not end the test when they fail, so PATH is put back in any case.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(GetModuleInfo("/bin/sh", "FileVersion", found, sizeof found), -9);
    LockSpinFlag();
    UnlockSpinFlag();
}

HX_LRESULT quietProcedure(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM)
{
    return 0;
}

// The task list: this process's own titled windows, then the other
// programs' windows, the lines of the titles file.
class TaskList : public ::testing::Test {
protected:
    void SetUp() override
    {
        hx_win_register_class("TaskListWindow", quietProcedure);
        mOwn = hx_win_create("TaskListWindow", "Signature Pad Service", 0);
        mHidden = hx_win_create("TaskListWindow", "Signature Pad", 1);  // message-only: not listed
        // Together with mOwn the list holds four titles: "Signature Pad Service", "Signature Pad",
        // "Notes" and "signature pad". The counts in the tests follow from these.
        setenv("HARVOX_WINDOW_TITLES", mFolder.write("titles", "Signature Pad\nNotes\nsignature pad\n").c_str(), 1);
    }
    void TearDown() override
    {
        // The variable names a file in mFolder, which lives only as long as the fixture.
        unsetenv("HARVOX_WINDOW_TITLES");
        hx_win_destroy(mOwn);
        hx_win_destroy(mHidden);
    }
    harvox::testing::TemporaryFolder mFolder{"kvprocess_titles"};
    HX_HWND mOwn = nullptr;
    // Its title would match a search for "Signature Pad", so a count one too high would show that
    // it was listed.
    HX_HWND mHidden = nullptr;
};

TEST_F(TaskList, FindsByTextAndRegularExpression)
{
    std::vector<void*> seen;
    // Without captures the lambda converts to a plain function pointer; the vector travels through
    // user.
    const auto collect = [](void* window, void* user) {
        static_cast<std::vector<void*>*>(user)->push_back(window);
        return 1;
    };
    // The whole title is compared, ignoring case: both lines of the file match, "Signature Pad
    // Service" does not.
    EXPECT_EQ(FindTaskListEntryString("SIGNATURE PAD", collect, &seen), 2);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(FindTaskListEntryRegex("^No", nullptr, nullptr), 1);
    seen.clear();
    EXPECT_EQ(FindTaskListEntryRegex("[Pp]ad$", collect, &seen), 2);
    // seen still holds the two earlier matches, so the new one is its last element.
    EXPECT_EQ(FindTaskListEntryRegex("Service$", collect, &seen), 1);
    EXPECT_EQ(seen.back(), static_cast<void*>(mOwn));
    // A callback that gives 0 ends the search at the first match.
    EXPECT_EQ(FindTaskListEntryRegex("ignature", [](void*, void*) { return 0; }, nullptr), 1);

    const utility_test::LogCapture capture;
    EXPECT_EQ(FindTaskListEntryRegex("^Zz", nullptr, nullptr), 0);
    // The expression is compiled anew for each window, so each one logs the error, the process's
    // own window first.
    EXPECT_EQ(FindTaskListEntryRegex("(", nullptr, nullptr), 0);  // no expression: nothing matches
    // A titles file that is missing makes the listing itself fail, which logs another message than
    // a search without a match.
    setenv("HARVOX_WINDOW_TITLES", (mFolder / "missing").c_str(), 1);
    EXPECT_EQ(FindTaskListEntryString("Notes", nullptr, nullptr), 0);
    const std::vector<std::string> lines = capture.messages();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "3 KVProcess.FindTaskListEntryRegex(): Process TaskEntry not found\n");
    // Only the start is compared, as the code and text after it come from the regex library.
    EXPECT_EQ(lines[1].rfind("5 KVProcess.EnumFindProc(): cannot regex TaskEntry Signature Pad Service, rc ", 0), 0u);
    EXPECT_EQ(lines.back(), "3 KVProcess.FindTaskListEntryString(): cannot query TaskEntries\n");
}

TEST_F(TaskList, PostsToEveryMatchAndActivatesTheFirst)
{
    HX_HWND second = hx_win_create("TaskListWindow", "signature pad service", 0);
    // The other programs' windows cannot be reached: their match counts, the
    // post to them fails and is logged.
    EXPECT_EQ(PostTaskListEntryRegex("^[Ss]ignature", 0x8001), 4);
    HX_MSG message{};
    ASSERT_EQ(hx_win_peek(&message, mOwn, 0, 0, 1), 1);
    EXPECT_EQ(message.message, 0x8001u);
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(message.lParam, 0);
    ASSERT_EQ(hx_win_peek(&message, second, 0, 0, 1), 1);
    // Both posted messages were taken out above, so one found now would belong to another window.
    EXPECT_EQ(hx_win_peek(&message, nullptr, 0, 0, 1), 0);  // the message-only window got nothing
    EXPECT_EQ(PostTaskListEntryString("Signature Pad Service", 0x8002), 2);
    EXPECT_EQ(hx_win_peek(&message, mOwn, 0x8002, 0x8002, 1), 1);
    EXPECT_EQ(hx_win_peek(&message, second, 0x8002, 0x8002, 1), 1);

    // Two titles match, but activation stops at the first, so the result is 1.
    EXPECT_EQ(ActivateTaskListEntryString("SIGNATURE PAD SERVICE"), 1);
    EXPECT_EQ(hx_win_get_foreground(), mOwn);
    EXPECT_EQ(hx_win_get_active(), mOwn);
    EXPECT_EQ(hx_win_get_focus(), mOwn);
    // Regular expressions respect case, so only the second window's title matches.
    EXPECT_EQ(ActivateTaskListEntryRegex("service$"), 1);
    EXPECT_EQ(hx_win_get_foreground(), second);
    EXPECT_EQ(ActivateTaskListEntryRegex("^Nothing"), 0);
    EXPECT_EQ(hx_win_get_foreground(), second);
    hx_win_destroy(second);
}

TEST(KVProcessMore, EnumFindProcChecksItsBlock)
{
    const utility_test::LogCapture capture;
    // 3 is neither of the two search kinds.
    KVTaskBlock block{"x", 3, nullptr, nullptr, 0};
    EXPECT_EQ(EnumFindProc(nullptr, nullptr), 0);
    EXPECT_EQ(EnumFindProc(nullptr, &block), 0);
    block.iTaskType = 2;
    // A handle without a window does not stop an enumeration: the result is 1 and nothing is
    // counted.
    EXPECT_EQ(EnumFindProc(reinterpret_cast<void*>(uintptr_t{0x3FFFFFFF}), &block), 1);
    EXPECT_EQ(block.matches, 0);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"1 OsHdr.EnumFindProc() illegal Parameter pTaskBlock\n",
                                                            "1 OsHdr.EnumFindProc() illegal Parameter "
                                                            "pTaskBlock->iTaskType(3)\n",
                                                            "3 OsHdr.EnumFindProc() hwnd not a hwnd\n"}));
}

TEST(KVConfigRegistry, ValuesUnderTheClassesRoot)
{
    harvox::testing::TemporaryFolder folder("kvconfig_registry");
    setenv("HARVOX_REGISTRY_DIR", folder.path().c_str(), 1);
    EXPECT_EQ(InitReg(), 0);
    char small[4];
    EXPECT_EQ(GetRegistryKey("Home", small, sizeof small), nullptr);
    EXPECT_EQ(SetRegistryKey("Home", "/opt/quorvel"), 1);
    // The value has 12 characters and a terminator, so it cannot fit into 4 bytes and comes back
    // through another pointer.
    char* value = GetRegistryKey("Home", small, sizeof small);
    ASSERT_NE(value, nullptr);
    EXPECT_NE(value, small);  // too long for the caller's buffer
    EXPECT_STREQ(value, "/opt/quorvel");
    char buffer[64];
    EXPECT_EQ(GetRegistryKey("Home", buffer, sizeof buffer), buffer);
    char substituted[64];
    // The name between the dollar signs is replaced by the value set above; the rest of the text
    // stays.
    EXPECT_GE(subst_environment("$Home$/bin", substituted, sizeof substituted), 0);
    EXPECT_STREQ(substituted, "/opt/quorvel/bin");
}

}  // namespace
