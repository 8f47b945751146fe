// The command line of Harvox3, its console front end and its session
// worker, run as a program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "connector/testing/free_port.h"
#include "platform/testdata/temporary_folder.h"

extern char** environ;

namespace {

// A temporary root for the registry, the pipes and the service manager.
class TempRoot {
public:
    TempRoot()
    {
        for (const char* sub : {"registry", "pipe", "run"})
            std::filesystem::create_directories(mFolder / sub);
    }
    const std::string& path() const { return mFolder.path(); }
    std::vector<std::string> environment() const
    {
        std::vector<std::string> variables = {
            "HARVOX_REGISTRY_DIR=" + mFolder / "registry",
            "HARVOX_PIPE_DIR=" + mFolder / "pipe",
            "HARVOX_RUN_DIR=" + mFolder / "run",
            "HARVOX_EVENT_LOG=" + mFolder / "events.log",
            "ASAN_OPTIONS=detect_leaks=1",
            "PATH=/usr/bin:/bin",
        };
        return variables;
    }

private:
    harvox::testing::TemporaryFolder mFolder{"harvox3-test"};
};

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A started Harvox3 process with its output collected.
class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
    {
        int outPipe[2], errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        std::vector<std::string> argumentTexts = {HARVOX3_PROGRAM};
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (std::string& text : argumentTexts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<std::string> environmentTexts = environment;
        for (std::string& text : environmentTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        if (posix_spawn(&mPid, HARVOX3_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        mOut = outPipe[0];
        mErr = errPipe[0];
    }
    ~Program()
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        close(mOut);
        close(mErr);
    }
    pid_t pid() const { return mPid; }

    // Waits for the end (killing the program after the time limit).
    Outcome finish(int seconds = 60)
    {
        Outcome outcome;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool outOpen = true, errOpen = true;
        while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2] = {{mOut, POLLIN, 0}, {mErr, POLLIN, 0}};
            if (poll(fds, 2, 100) <= 0)
                continue;
            outOpen = drain(fds[0], &outcome.out) && outOpen;
            errOpen = drain(fds[1], &outcome.err) && errOpen;
        }
        int status = 0;
        if (outOpen || errOpen)
            kill(mPid, SIGKILL);
        if (waitpid(mPid, &status, 0) == mPid && WIFEXITED(status))
            outcome.exitCode = WEXITSTATUS(status);
        mPid = -1;
        return outcome;
    }
    // Asks the program to end.
    void interrupt() { kill(mPid, SIGTERM); }

private:
    static bool drain(const pollfd& fd, std::string* text)
    {
        if (fd.revents == 0)
            return true;
        char buffer[4096];
        const ssize_t n = read(fd.fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text->append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t mPid = -1;
    int mOut = -1;
    int mErr = -1;
};

Outcome run(const std::vector<std::string>& arguments, const TempRoot& root)
{
    Program program(arguments, root.environment());
    return program.finish();
}

const char kUsage[] =
    "Usage: Harvox3 -install [CONFIGURATION]\n"
    "       Harvox3 -uninstall\n"
    "       Harvox3 -start\n"
    "       Harvox3 -stop\n"
    "       Harvox3 -session [-d] [CONFIGURATION]\n"
    "       Harvox3 -server [CONFIGURATION]\n"
    "       Harvox3 -version\n";

TEST(CommandLine, VersionLine)
{
    TempRoot root;
    const Outcome outcome = run({"-version"}, root);
    EXPECT_EQ(0, outcome.exitCode);
    EXPECT_EQ(0u, outcome.out.find("Harvox3 3.0.2.14 -- ")) << outcome.out;
    EXPECT_EQ('\n', outcome.out.back());
}

TEST(CommandLine, UsageForWhatNoRoleTakes)
{
    TempRoot root;
    const std::vector<std::vector<std::string>> lines = {
        {}, {"-help"}, {"-version", "x"}, {"-Install"}, {"-server", "a", "b"}, {"-serverx"},
        {"-session", "-d", "a", "b"},
    };
    for (const auto& line : lines) {
        const Outcome outcome = run(line, root);
        EXPECT_EQ(1, outcome.exitCode) << (line.empty() ? "" : line[0]);
        EXPECT_EQ(kUsage, outcome.err) << (line.empty() ? "" : line[0]);
    }
}

TEST(CommandLine, ServerKeysThatDoNotApplyEndTheConsoleFrontEnd)
{
    TempRoot root;
    Outcome outcome = run({"-server", "timeout=abc"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("invalid value for \"timeout\": \"abc\"\n", outcome.err);

    // A configuration that does not parse is reported; the front end returns.
    outcome = run({"-server", "bogus=1"}, root);
    EXPECT_EQ(0, outcome.exitCode);
    EXPECT_EQ("unknown key \"bogus\"\n", outcome.err);
}

// What the shell command writes to standard output.
std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// curl's answer body, or "" after a failure.
std::string curl(const std::vector<std::string>& arguments)
{
    std::string command = "curl -s -S --max-time 10";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    return commandOutput(command);
}

// Retries until the server answers (it needs a moment to start).
std::string curlWhenReady(const std::vector<std::string>& arguments)
{
    std::string answer;
    for (int i = 0; i < 100 && answer.empty(); ++i) {
        answer = curl(arguments);
        if (answer.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return answer;
}

TEST(ConsoleFrontEnd, ServesMockDevicesOnLoopback)
{
    TempRoot root;
    const std::string port = std::to_string(freePort());
    Program program({"-server", "port=" + port + ";samples=3"}, root.environment());
    const std::string url = "http://127.0.0.1:" + port;
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}",
              curlWhenReady({"-d", "{}", url + "/capture/start"}));
    EXPECT_EQ("{\"enumerate\":[{\"dev\":0,\"model\":\"model\",\"name\":\"name\",\"class\":\"class\","
              "\"manufacturer\":\"manu\",\"module\":\"module\",\"configuration\":\"\"}]}",
              curl({"-d", "{\"action\":\"enumerate\"}", url + "/capture"}));
    program.interrupt();
    program.finish(20);
}

TEST(ConsoleFrontEnd, PortInUseEndsWithExitCodeTwo)
{
    TempRoot root;
    unsigned port = 0;
    const int fd = bindLoopbackPort(&port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, listen(fd, 1));
    const Outcome outcome = run({"-server", "port=" + std::to_string(port)}, root);
    close(fd);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_NE(std::string::npos, outcome.err.find("cannot start TCP server")) << outcome.err;
}

TEST(ServiceCommands, InstallStartStopUninstall)
{
    TempRoot root;
    const std::string port = std::to_string(freePort());
    Outcome outcome = run({"-install", "port=" + port + ";samples=2"}, root);
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    outcome = run({"-install", "port=" + port}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("service already exists\n", outcome.err);

    outcome = run({"-start"}, root);
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    const std::string url = "http://127.0.0.1:" + port;
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", curlWhenReady({"-d", "{}", url + "/capture/start"}));
    EXPECT_NE(std::string::npos,
              curl({"-d", "{\"action\":\"select\",\"dev\":0}", url + "/capture"}).find("MockDevice"));

    outcome = run({"-stop"}, root);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    // The service has stopped when the port no longer answers.
    std::string answer = "x";
    for (int i = 0; i < 100 && !answer.empty(); ++i) {
        answer = curl({"-d", "{}", url + "/capture/stop"});
        if (!answer.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ("", answer);
    outcome = run({"-stop"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("service not running\n", outcome.err);

    outcome = run({"-uninstall"}, root);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    outcome = run({"-start"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("service does not exist\n", outcome.err);
}

TEST(ServiceCommands, InstallChecksTheConfigurationFirst)
{
    TempRoot root;
    const struct {
        std::string configuration;
        std::string error;
    } cases[] = {
        {"bogus=1", "unknown key \"bogus\"\n"},
        {"padding=100000", "invalid value for \"padding\": \"100000\"\n"},
        {"sampleRate=0", "invalid value for \"sampleRate\": \"0\"\n"},
        {"bio=" + root.path() + "/missing.sig", "No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run({"-install", c.configuration}, root);
        EXPECT_EQ(2, outcome.exitCode) << c.configuration;
        EXPECT_EQ(c.error, outcome.err) << c.configuration;
    }
    // Nothing was installed.
    const Outcome outcome = run({"-uninstall"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("service does not exist\n", outcome.err);
}

TEST(SessionWorker, ServesTheApiOnItsPipe)
{
    TempRoot root;
    Program program({"-session", "-d", "forward=42;samples=2"}, root.environment());
    const std::string socket = root.path() + "/pipe/orvak3%5csession%5c42";
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}",
              curlWhenReady({"--unix-socket", socket, "-d", "{}", "http://worker/capture/start"}));
    EXPECT_NE(std::string::npos,
              curl({"--unix-socket", socket, "-d", "{\"action\":\"select\",\"dev\":0}",
                    "http://worker/capture"})
                  .find("\"deviceName\":\"MockDevice\""));
    // A client of another user is refused by the pipe's peer check (the
    // folders and the socket itself would let it in).
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(root.path() + "/pipe", std::filesystem::perms(0755));
    EXPECT_EQ("", commandOutput("setpriv --reuid=65534 --regid=65534 --clear-groups curl -s "
                                "--max-time 5 --http0.9 --unix-socket '" + socket +
                                "' -d '{}' http://worker/capture/stop"));
    // The worker never checks loopback addresses: its clients are pipe clients.
    EXPECT_EQ("{}", curl({"--unix-socket", socket, "-d", "{}", "http://worker/capture/stop"}));
    program.interrupt();
    program.finish(20);
}

}  // namespace
