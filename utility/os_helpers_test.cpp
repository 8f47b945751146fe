/*
 * Runs the operating-system helpers against the real system: named semaphores, shared memory,
 * option and token parsing, path and text conversion, and the module-load text. Names of objects
 * shared between processes carry the process id, so that test programs running side by side do not
 * meet. Two tests fork, and their child reports through its exit code, because a failed
 * expectation there would not count in the parent.
 */
#include "utility/oshdr.h"
#include "utility/testing/log_capture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string uniqueName(const char* stem)
{
    // The tests build the name before they fork, since getpid gives another number in the child.
    return std::string(stem) + "\\" + std::to_string(getpid());
}

TEST(NamedSemaphore, WaitsReleasesAndEnforcesItsMaximum)
{
    const std::string name = uniqueName("Global\\sem");
    OsHandle semaphore = MakeNamedSemaphore(name.c_str());
    ASSERT_NE(semaphore, nullptr);
    {
        const utility_test::LogCapture capture;
        // A new semaphore starts at count 0, so with nobody releasing it the wait runs into its
        // time limit.
        EXPECT_EQ(WaitNamedSemaphore(semaphore, 100), 1);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], "5 OSHdr.WaitNamedSemaphore(): returns Timeout after 100 mSecs\n");
    }
    // The count goes from 0 to 1 here, the second release is refused, and the wait below takes it
    // back to 0 without waiting.
    EXPECT_EQ(SetNamedSemaphore(semaphore), 0);
    EXPECT_EQ(SetNamedSemaphore(semaphore), -1);  // the maximum is 1
    EXPECT_EQ(WaitNamedSemaphore(semaphore, 100), 0);
    CloseOsHandle(semaphore);
    EXPECT_EQ(GetNamedSemaphore(name.c_str()), nullptr);  // gone with its creator's handle
    EXPECT_EQ(SetNamedSemaphore(nullptr), -1);
}

TEST(NamedSemaphore, ReachesAForkedProcess)
{
    const std::string name = uniqueName("fork sem");
    OsHandle semaphore = MakeNamedSemaphore(name.c_str());
    ASSERT_NE(semaphore, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened by name instead of using the inherited handle, so the test shows that the name
        // reaches another process.
        OsHandle waiter = GetNamedSemaphore(name.c_str());
        // Opened for waiting only: it may not release.
        const bool ok = waiter != nullptr && SetNamedSemaphore(waiter) == -1 && WaitNamedSemaphore(waiter, 30000) == 0;
        // Ends the child at once, so that it does not go on to run the remaining tests.
        _exit(ok ? 0 : 1);
    }
    // Either order works: the child waits up to 30 seconds, and a release that comes first stays
    // in the count.
    EXPECT_EQ(SetNamedSemaphore(semaphore), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CloseOsHandle(semaphore);
}

std::vector<std::string> filesStartingWithPW(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    // When the folder cannot be opened the loop ends at once and the list stays empty.
    while (dirent* entry = directory != nullptr ? readdir(directory) : nullptr) {
        if (std::strncmp(entry->d_name, "PW", 2) == 0)
            names.emplace_back(entry->d_name);
    }
    if (directory != nullptr)
        closedir(directory);
    return names;
}

TEST(SharedMemory, NamedMappingIsSharedAcrossForkAndLeavesNoFile)
{
    const std::string folder = utility_test::makeTempFolder();
    // Must come before MakeSharedMemory, which reads TMPDIR to place its file. In a fresh folder
    // the one "PW" file is this test's own.
    setenv("TMPDIR", folder.c_str(), 1);
    const std::string name = uniqueName("Local\\map");
    SharedMemoryInfo info;
    InitSharedMemory(&info);
    EXPECT_EQ(UnlockSharedMemory(&info), -1);
    ASSERT_EQ(MakeSharedMemory(&info, 4096, name.c_str()), 0);
    EXPECT_EQ(filesStartingWithPW(folder).size(), 1u);
    char* view = static_cast<char*>(LockSharedMemory(&info));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(UnlockSharedMemory(&info), 0);
    EXPECT_EQ(UnlockSharedMemory(&info), -1);  // no view any more
    // Unlocking ended the earlier view, so a new one is needed before the memory can be used
    // again.
    view = static_cast<char*>(LockSharedMemory(&info));
    ASSERT_NE(view, nullptr);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A separate info keeps the inherited one out of play. It has no path and its mapping was
        // only opened, so freeing it removes neither the file nor the name.
        SharedMemoryInfo other;
        InitSharedMemory(&other);
        if (GetSharedMemory(&other, name.c_str()) != 0)
            _exit(1);
        char* otherView = static_cast<char*>(LockSharedMemory(&other));
        if (otherView == nullptr)
            _exit(2);
        std::strcpy(otherView, "from the child");
        FreeSharedMemory(&other);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read after waitpid, so the child's write is finished. The parent's view shows it without
    // being mapped again.
    EXPECT_STREQ(view, "from the child");

    FreeSharedMemory(&info);
    EXPECT_TRUE(filesStartingWithPW(folder).empty());
    EXPECT_EQ(info.view, nullptr);
    EXPECT_EQ(info.path[0], '\0');
    SharedMemoryInfo missing;
    InitSharedMemory(&missing);
    // The creator's FreeSharedMemory removed the name, so it can no longer be opened.
    EXPECT_EQ(GetSharedMemory(&missing, name.c_str()), -1);
    unsetenv("TMPDIR");
    utility_test::removeTree(folder);
}

TEST(CommandLine, GetNextOptionReadsEveryForm)
{
    // In "-f= -g" the value of f is empty and -g is the next option. The last expected pair is the
    // call at the end of the text, which still returns a position.
    const char* line = "-a 5 /b=x -c -d = 7 file -e =y -f= -g";
    const std::vector<std::pair<char, std::string>> expected = {
        {'a', "5"}, {'b', "x"}, {'c', ""}, {'d', "7"}, {0, "file"}, {'e', "y"}, {'f', ""}, {'g', ""}, {0, ""}};
    const char* position = line;
    for (const auto& item : expected) {
        char letter = '?';
        // Filled beforehand, so that an option without a value has to clear the buffer to pass.
        char value[1024] = "stale";
        position = GetNextOption(position, &letter, value);
        ASSERT_NE(position, nullptr);
        EXPECT_EQ(letter, item.first) << item.second;
        EXPECT_STREQ(value, item.second.c_str());
    }
    char letter = '?';
    char value[8];
    EXPECT_EQ(GetNextOption(nullptr, &letter, value), nullptr);
    EXPECT_EQ(letter, 0);
}

TEST(CommandLine, LongTokensAreCutAndQuotesTaken)
{
    const std::string line = "-v " + std::string(2000, 'z') + " next";
    char letter = 0;
    char value[1024];
    // The value is cut to 1023 characters, but the position moves past all 2000, so the next call
    // reads "next" and not the rest of the z's.
    const char* position = GetNextOption(line.c_str(), &letter, value);
    EXPECT_EQ(letter, 'v');
    EXPECT_EQ(std::string(value), std::string(1023, 'z'));
    position = GetNextOption(position, &letter, value);
    EXPECT_STREQ(value, "next");

    char token[32];
    const char* quoted = "  \"two words\"rest";
    // Leading blanks are skipped, and the position returned is right after the closing quote, with
    // no blank needed there.
    const char* after = GetNextToken(quoted, token);
    EXPECT_STREQ(token, "two words");
    EXPECT_STREQ(after, "rest");
    EXPECT_STREQ(FindOptionChar("ab/c-d"), "/c-d");
    EXPECT_EQ(FindOptionChar("abc"), nullptr);
}

TEST(TextHelpers, PathsAndWideText)
{
    char path[32] = "/opt/app/Tolvane.so";
    StripPathAndExtension(path);
    EXPECT_STREQ(path, "Tolvane");
    char folder[8] = "/tmp";
    // 4 characters, the slash and the terminator fill the 6 bytes exactly.
    EXPECT_EQ(AppendBackslash(folder, 6), 5);
    EXPECT_STREQ(folder, "/tmp/");
    EXPECT_EQ(AppendBackslash(folder, 8), 5);  // ends with one already
    char tight[5] = "/abc";
    EXPECT_EQ(AppendBackslash(tight, 5), 4);  // no room: unchanged
    EXPECT_STREQ(tight, "/abc");

    char16_t wide[4];
    // "a" takes one unit and the 4-byte character two, which leaves the fourth for the terminator.
    EXPECT_EQ(Utf8ToWide("a\xf0\x9f\x98\x80", wide, 4), 3);  // a surrogate pair
    EXPECT_EQ(wide[1], 0xD83D);
    EXPECT_EQ(wide[2], 0xDE00);
    EXPECT_EQ(wide[3], 0);
    EXPECT_EQ(Utf8ToWide("abcd", wide, 3), 0);
    EXPECT_EQ(Utf8ToWide("abc", wide, 3), 3);  // fits, without a terminator
    EXPECT_EQ(Utf8ToWide("", wide, 3), 0);

    // Bad arguments give -1 before anything is written, while a write that fails on the handle
    // gives 0.
    EXPECT_EQ(WriteToHandle(1, nullptr, 3), -1);
    EXPECT_EQ(WriteToHandle(1, "x", 0), -1);
    EXPECT_EQ(WriteToHandle(-1, "x", 1), 0);
}

TEST(ModuleLoadText, NamesTheProgram)
{
    char load[530];
    char name[520];
    EXPECT_GT(GetModuleLoadText(nullptr, load, name), 0);
    EXPECT_EQ(std::string(load).rfind("Load /", 0), 0u);
    // This is the file name of the running test program, so the test depends on how the program is
    // named.
    EXPECT_STREQ(name, "utility_test");
}

}  // namespace
