// The certificate program's runner: the exchange on standard input and
// output, the arguments, the descriptors it inherits, and its time limits.
#include "connector/common/plugin_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/other_user.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

class PluginProcessTest : public ::testing::Test {
protected:
    // An executable shell script in the test's folder.
    std::string script(const std::string& name, const std::string& body)
    {
        const std::string file = mDir.write(name, "#!/bin/sh\n" + body);
        chmod(file.c_str(), 0755);
        return file;
    }

    // A program of root's in the test's folder, which other users may enter.
    std::string rootProgramOthersMayReach()
    {
        EXPECT_EQ(chmod(mDir.path().c_str(), 0755), 0);
        return script("root.sh", "echo root\n");
    }

    std::string read(const std::string& name)
    {
        std::ifstream file(mDir.path() + "/" + name);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // True once the process no longer runs (gone, or a zombie nobody
    // reaps); a killed process takes a moment to go.
    static bool processEnded(const std::string& processId)
    {
        return harvox::testing::waitUntil([&] {
            std::ifstream stat("/proc/" + processId + "/stat");
            std::string line;
            if (!std::getline(stat, line))
                return true;
            const size_t state = line.rfind(')');
            return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
        });
    }

    static long long millisecondsSince(Clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    harvox::testing::TemporaryFolder mDir{"connector-test"};
    std::string mOutput;
    std::string mError;
};

TEST_F(PluginProcessTest, ReadsAndWritesAtOnceSoLargeExchangesDoNotBlock)
{
    // cat answers while it reads: written in turn, a megabyte each way fills
    // both pipes and neither side gets on.
    std::string input;
    for (int i = 0; input.size() < 1024 * 1024; ++i)
        input += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(runPlugin(script("echo.sh", "exec cat\n"), {}, false, input, &mOutput, &mError)) << mError;
    EXPECT_EQ(mOutput, input);
    EXPECT_EQ(mError, "");

    // A program that answers in full before it reads any of its input.
    const std::string early = script("early.sh", "head -c 300000 /dev/zero\ncat >/dev/null\n");
    ASSERT_TRUE(runPlugin(early, {}, false, input, &mOutput, &mError)) << mError;
    EXPECT_EQ(mOutput, std::string(300000, '\0'));
}

TEST_F(PluginProcessTest, ArgumentsArriveAsTheyAreWithoutAShell)
{
    const std::vector<std::string> arguments = {
        "plain",      "with blank", "say \"hi\"", "ends in \\", "back\\\\slashes\\\"", "", "tab\there",
        "$(touch x)", "*",          ";|&<>",
    };
    const std::string program = script("args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    ASSERT_TRUE(runPlugin(program, arguments, false, "", &mOutput, &mError)) << mError;
    std::string expected;
    for (const std::string& argument : arguments)
        expected += "[" + argument + "]";
    EXPECT_EQ(mOutput, expected);
    EXPECT_FALSE(std::ifstream(mDir.path() + "/x").good());
}

TEST_F(PluginProcessTest, ProgramMustNameAnExecutableFile)
{
    EXPECT_FALSE(runPlugin(mDir.path() + "/missing", {}, false, "x", &mOutput, &mError));
    EXPECT_EQ(mError, "CreateProcess() failed, error 2");
    // No search path: a bare name is a file in the current folder.
    EXPECT_FALSE(runPlugin("sh", {}, false, "", &mOutput, &mError));
    EXPECT_EQ(mError, "CreateProcess() failed, error 2");
    const std::string plain = mDir.write("plain.sh", "#!/bin/sh\necho hi\n");
    EXPECT_FALSE(runPlugin(plain, {}, false, "", &mOutput, &mError));
    EXPECT_EQ(mError, "CreateProcess() failed, error 5");
    EXPECT_EQ(mOutput, "");
    // Run as root: a program that other users may change is not started.
    if (geteuid() == 0) {
        const std::string open = script("open.sh", "echo hi\n");
        chmod(open.c_str(), 0777);
        EXPECT_FALSE(runPlugin(open, {}, false, "", &mOutput, &mError));
        EXPECT_EQ(mError, "CreateProcess() failed, error 5");
    }
}

TEST_F(PluginProcessTest, InheritsOnlyStandardInputOutputAndError)
{
    // A descriptor of this process without close-on-exec stays here.
    const int leaked = open(mDir.write("leaked", "").c_str(), O_RDONLY);
    ASSERT_GE(leaked, 3);
    // Each descriptor of the shell and what it leads to, as "N target"
    // lines. The listing goes to a file first: while a pipeline runs, the
    // shell holds the pipe's descriptors too.
    const std::string listing = mDir / "fds";
    const std::string program = script("fds.sh", "ls -l /proc/$$/fd > '" + listing + "'\n"
                                                 "sed -n 's/.* \\([0-9]*\\) -> \\(.*\\)/\\1 \\2/p' '" + listing + "'\n");
    ASSERT_TRUE(runPlugin(program, {}, true, "", &mOutput, &mError)) << mError;
    close(leaked);
    EXPECT_EQ(mOutput.find("leaked"), std::string::npos) << mOutput;
    EXPECT_NE(mOutput.find("\n2 /dev/null\n"), std::string::npos) << "hidden: standard error goes nowhere";
    // Descriptor 3 is the script itself: the shell reads it through the
    // descriptor it was started from.
    EXPECT_NE(mOutput.find("\n3 " + program + "\n"), std::string::npos) << mOutput;

    ASSERT_TRUE(runPlugin(program, {}, false, "", &mOutput, &mError)) << mError;
    EXPECT_EQ(mOutput.find("\n2 /dev/null\n"), std::string::npos) << "shown: the service's standard error";
}

TEST_F(PluginProcessTest, StartsProgramsAndScriptsFromTheFileItChecked)
{
    ASSERT_TRUE(runPlugin("/bin/cat", {}, false, "as it is", &mOutput, &mError)) << mError;
    EXPECT_EQ(mOutput, "as it is");
    // A script's interpreter reads it through the descriptor it was started
    // from, so its name is that descriptor's.
    ASSERT_TRUE(runPlugin(script("name.sh", "echo \"$0\"\ncat\n"), {"x"}, false, "in\n", &mOutput, &mError))
        << mError;
    EXPECT_EQ(mOutput, "/proc/self/fd/3\nin\n");
}

// Run as root, a program is started only when root checked the very file it
// starts: the file and every folder up to '/' root's and closed to others,
// and no link on the way that another user made.
TEST_F(PluginProcessTest, RootStartsNoProgramThatAnotherUserMayChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    const std::string rootProgram = rootProgramOthersMayReach();
    // The other user's own folder, holding a program of root's and a link
    // to one.
    const std::string theirs = mDir / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    const std::string inTheirs = script("theirs/root.sh", "echo root\n");
    ASSERT_EQ(chown(theirs.c_str(), harvox::testing::kOtherUser, harvox::testing::kOtherUser), 0);
    ASSERT_EQ(harvox::testing::runAsOtherUser("ln -s '" + rootProgram + "' '" + theirs + "/link'"), 0);
    for (const std::string& program : {inTheirs, theirs + "/link"}) {
        EXPECT_FALSE(runPlugin(program, {}, false, "", &mOutput, &mError)) << program;
        EXPECT_EQ(mError, "CreateProcess() failed, error 5") << program;
        EXPECT_EQ(mOutput, "");
    }
    ASSERT_TRUE(runPlugin(rootProgram, {}, false, "", &mOutput, &mError)) << mError;
    EXPECT_EQ(mOutput, "root\n");
}

// The name swapped while root looks, as in /tmp: the other user puts, in
// turn, a link to root's program and a script of their own at the name.
// Whatever root starts is what it checked: never their script.
TEST_F(PluginProcessTest, RootRunsWhatItCheckedWhileAnotherUserSwapsTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    const std::string rootProgram = rootProgramOthersMayReach();
    const std::string shared = mDir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string program = shared + "/provider";
    ASSERT_EQ(harvox::testing::runAsOtherUser("cd '" + shared + "' && printf '#!/bin/sh\\necho theirs\\n' > theirs.sh"
                                              " && chmod 755 theirs.sh && ln -s '" + rootProgram + "' provider"),
              0);
    harvox::testing::OtherUserProcess swapper(
        {"/usr/bin/python3", "-c",
         "import os\n"
         "os.chdir('" + shared + "')\n"
         "while True:\n"
         "    os.symlink('" + rootProgram + "', 'l.new'); os.rename('l.new', 'provider')\n"
         "    os.link('theirs.sh', 't.new'); os.rename('t.new', 'provider')\n"});
    ASSERT_TRUE(swapper.started());
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        if (runPlugin(program, {}, false, "", &mOutput, &mError)) {
            EXPECT_NE(mOutput, "theirs\n") << "root ran the other user's script at try " << i;
        } else {
            ++refused;
        }
    }
    // Neither the link nor their script passes.
    EXPECT_EQ(refused, 200);
}
TEST_F(PluginProcessTest, ExitCodeIsNotExamined)
{
    ASSERT_TRUE(runPlugin(script("fail.sh", "echo partial\nexit 7\n"), {}, false, "", &mOutput, &mError));
    EXPECT_EQ(mOutput, "partial\n");
}

TEST_F(PluginProcessTest, ProgramThatOutlivesItsOutputIsKilledAfterTwoSecondsAndItsAnswerUsed)
{
    const std::string program = script("linger.sh",
                                       "sleep 60 </dev/null >/dev/null 2>&1 &\n"
                                       "echo $! > " + mDir.path() + "/helper\n"
                                       "printf answer\n"
                                       "exec >&-\n"
                                       "sleep 60\n");
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(runPlugin(program, {}, false, "", &mOutput, &mError)) << mError;
    const long long elapsed = millisecondsSince(start);
    EXPECT_EQ(mOutput, "answer");
    EXPECT_GE(elapsed, 1900);
    EXPECT_LT(elapsed, 10000);
    // What it started in its group went with it.
    const std::string helper = read("helper");
    ASSERT_FALSE(helper.empty());
    EXPECT_TRUE(processEnded(helper.substr(0, helper.find('\n'))));
}

TEST_F(PluginProcessTest, HangingOrFloodingProgramFailsInTimeAndLeavesNothingRunning)
{
    const std::string pidFile = mDir.path() + "/pid";
    struct Case {
        const char* name;
        std::string body;
        int outputTimeoutMs;
        const char* error;
    };
    // Only the hanging program meets its short time limit; the others fail
    // by their own fault long before theirs, however slowly a loaded
    // machine starts them.
    const Case cases[] = {
        {"hang.sh", "echo $$ > " + pidFile + "\nsleep 60\n", 500, "plugin did not end its output in time"},
        {"flood.sh", "echo $$ > " + pidFile + "\nexec yes\n", 20000, "plugin output is too long"},
        {"deaf.sh", "echo $$ > " + pidFile + "\nexec sleep 60 <&-\n", 20000, "WriteFile() failed, error 109"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginLimits limits;
        limits.outputTimeoutMs = c.outputTimeoutMs;
        limits.maxOutput = 1024 * 1024;
        // A large input that the hanging programs never read.
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(runPlugin(script(c.name, c.body), {}, false, std::string(4 * 1024 * 1024, 'x'), &mOutput,
                               &mError, limits));
        EXPECT_LT(millisecondsSince(start), c.outputTimeoutMs + 4500);
        EXPECT_EQ(mError, c.error);
        EXPECT_EQ(mOutput, "") << "nothing of a failed program's output is used";
        const std::string pid = read("pid");
        ASSERT_FALSE(pid.empty());
        EXPECT_TRUE(processEnded(pid.substr(0, pid.find('\n'))));
    }
}

}  // namespace
