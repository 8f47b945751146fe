// The command line of Harvox3, its console front end and its session
// worker, run as a program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connector/config/config_keys.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/free_port.h"
#include "platform/services/service_control.h"
#include "platform/testing/other_user.h"
#include "platform/testing/systemd_verify.h"
#include "platform/testing/wait_until.h"
#include "programs/testing/capture_stop.h"
#include "programs/testing/program_runner.h"

namespace {

using namespace harvox::testing;

Outcome run(const std::vector<std::string>& arguments, const TempRoot& root)
{
    return runProgram(HARVOX3_PROGRAM, arguments, root);
}

const char kUsage[] =
    "Usage: Harvox3 -install [CONFIGURATION]\n"
    "       Harvox3 -uninstall\n"
    "       Harvox3 -start\n"
    "       Harvox3 -stop\n"
    "       Harvox3 -session [-d] [CONFIGURATION]\n"
    "       Harvox3 -server [CONFIGURATION]\n"
    "       Harvox3 -version\n";

TEST(CommandLine, UsageForWhatNoRoleTakes)
{
    TempRoot root;
    const std::vector<std::vector<std::string>> lines = {
        {}, {"-help"}, {"-version", "x"}, {"--version", "x"}, {"--help", "x"}, {"-Install"}, {"-server", "a", "b"},
        {"-serverx"}, {"-session", "-d", "a", "b"},
    };
    for (const auto& line : lines) {
        const Outcome outcome = run(line, root);
        EXPECT_EQ(1, outcome.exitCode) << (line.empty() ? "" : line[0]);
        EXPECT_EQ(kUsage, outcome.err) << (line.empty() ? "" : line[0]);
        EXPECT_EQ("", outcome.out) << (line.empty() ? "" : line[0]);
    }
}

TEST(CommandLine, HelpAndVersionOnStandardOutput)
{
    TempRoot root;
    for (const char* option : {"-h", "--help"}) {
        const Outcome outcome = run({option}, root);
        EXPECT_EQ(0, outcome.exitCode) << option;
        EXPECT_EQ("", outcome.err) << option;
        // The usage, what each command does, and every configuration key.
        EXPECT_EQ(0u, outcome.out.find(kUsage)) << option;
        for (const char* command : {"-server", "-session [-d]", "-install", "-start, -stop", "-uninstall",
                                    "-version, --version", "-h, --help"})
            EXPECT_NE(std::string::npos, outcome.out.find("\n  " + std::string(command) + " ")) << command;
        EXPECT_NE(std::string::npos, outcome.out.find(configurationHelp())) << option;
    }
    for (const char* option : {"-version", "--version"}) {
        const Outcome outcome = run({option}, root);
        EXPECT_EQ(0, outcome.exitCode) << option;
        EXPECT_EQ(0u, outcome.out.find("Harvox3 3.0.2.14 -- ")) << outcome.out;
        EXPECT_EQ('\n', outcome.out.back());
    }
}

TEST(CommandLine, EveryConfigurationErrorEndsWithExitCodeTwo)
{
    TempRoot root;
    const std::string folder = root.path() + "/registry";
    const std::string broken = root.path() + "/broken.ini";
    std::ofstream(broken) << "[Server\nport=6613\n";
    // A key outside any section could never take effect.
    const std::string outside = root.path() + "/outside.ini";
    std::ofstream(outside) << "port=6620\n[Server]\ntimeout=5\n";
    const std::string badPort = root.path() + "/port.ini";
    std::ofstream(badPort) << "[Server]\n\nport=70000\n";
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"-server", "foo=1"}, "unknown key \"foo\"\n"},
        {{"-server", "port=abc"}, "invalid port number \"abc\" (1 to 65535)\n"},
        {{"-server", "port=70000"}, "invalid port number \"70000\" (1 to 65535)\n"},
        {{"-server", badPort}, badPort + ":3: invalid port number \"70000\" (1 to 65535)\n"},
        {{"-server", root.path() + "/missing.ini"}, root.path() + "/missing.ini: not found\n"},
        {{"-server", folder}, folder + ": Is a directory\n"},
        {{"-server", "port=6613;bogus"}, "missing '='\n"},
        {{"-server", broken}, broken + ":1: syntax error\n"},
        {{"-server", outside}, outside + ":1: key \"port\" outside any section\n"},
        {{"-server", "timeout=x"}, "invalid value for \"timeout\": \"x\"\n"},
        {{"-server", "bio=" + root.path() + "/missing.sig"},
         "bio file " + root.path() + "/missing.sig: No such file or directory\n"},
        {{"-session", "-d", "foo=1"}, "unknown key \"foo\"\n"},
        // Without -d the message goes to the event log, and to standard
        // error all the same.
        {{"-session", "foo=1"}, "unknown key \"foo\"\n"},
        {{"-session", "port=70000"}, "invalid port number \"70000\" (1 to 65535)\n"},
        {{"-session", root.path() + "/missing.ini"}, root.path() + "/missing.ini: not found\n"},
        // A bare word names a file, and may be a setting without its value.
        {{"-server", "port"}, "port: not found (no configuration file of that name; a setting is KEY=VALUE)\n"},
        {{"-server", "max-connections=0"}, "invalid value for \"max-connections\": \"0\"\n"},
        {{"-session", "-d", outside}, outside + ":1: key \"port\" outside any section\n"},
        {{"-install", "port=abc"}, "invalid port number \"abc\" (1 to 65535)\n"},
        {{"-install", outside}, outside + ":1: key \"port\" outside any section\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(c.arguments, root);
        EXPECT_EQ(2, outcome.exitCode) << c.arguments[0] << " " << c.arguments[1];
        EXPECT_EQ(c.message, outcome.err) << c.arguments[0] << " " << c.arguments[1];
    }
}

// The console front end's line once it listens.
std::string readyLine(unsigned port, const char* devices)
{
    return "Harvox3 listens on http://127.0.0.1:" + std::to_string(port) + " with " + devices +
           ": a POST API for web pages (docs/api.md), no page to open; Ctrl-C stops it\n";
}

// Waits for the program's first line on standard error.
std::string firstErrorLine(Program& program)
{
    std::string line;
    waitUntil([&] {
        const std::string& text = program.errorSoFar();
        line = text.substr(0, text.find('\n') + 1);
        return !line.empty();
    });
    return line;
}

TEST(ConsoleFrontEnd, ServesMockDevicesOnLoopback)
{
    TempRoot root;
    const unsigned port = freePort();
    Program program(HARVOX3_PROGRAM, {"-server", "port=" + std::to_string(port) + ";samples=3"},
                    root.environment());
    EXPECT_EQ(readyLine(port, "mock devices"), firstErrorLine(program));
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", curl({"-d", "{}", url + "/capture/start"}));
    EXPECT_EQ("{\"enumerate\":[{\"dev\":0,\"model\":\"model\",\"name\":\"name\",\"class\":\"class\","
              "\"manufacturer\":\"manu\",\"module\":\"module\",\"configuration\":\"\"}]}",
              curl({"-d", "{\"action\":\"enumerate\"}", url + "/capture"}));
    program.interrupt();
    const Outcome outcome = program.finish(20);
    EXPECT_EQ(0, outcome.exitCode);
    // Pages that closed their connections normally left no line.
    EXPECT_EQ(readyLine(port, "mock devices"), outcome.err);
}

// Starts a capture of mock samples on the port and calls stop() once its
// third chunk has come; the stream must end properly, with the "stopped"
// event. Returns when it ended.
void captureEndsWithStopped(unsigned port, const std::function<void()>& stop)
{
    StreamClient page(port);
    harvox::testing::captureEndsWithStopped(page, stop);
}

TEST(ConsoleFrontEnd, CtrlCAndSigtermEndACaptureWithStoppedAndTheProgram)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        TempRoot root;
        const unsigned port = freePort();
        Program program(HARVOX3_PROGRAM,
                        {"-server", "port=" + std::to_string(port) + ";samples=10000;sampleRate=50"},
                        root.environment());
        ASSERT_EQ(readyLine(port, "mock devices"), firstErrorLine(program));
        std::chrono::steady_clock::time_point signalled;
        captureEndsWithStopped(port, [&] {
            signalled = std::chrono::steady_clock::now();
            program.interrupt(signal);
        });
        const Outcome outcome = program.finish(30);
        // Long before the capture's 10,000 samples at 50 a second would end.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, kWaitBound) << signal;
        EXPECT_EQ(0, outcome.exitCode) << signal;
        EXPECT_EQ(readyLine(port, "mock devices"), outcome.err) << signal;
    }
}

// What a console front end wrote to standard error up to its ready line,
// once it wrote that; it is stopped then, with exit code 0.
std::string linesUntilReady(Program& program)
{
    EXPECT_TRUE(waitUntil([&] { return program.errorSoFar().find("Ctrl-C stops it\n") != std::string::npos; }))
        << program.errorSoFar();
    const std::string lines = program.errorSoFar();
    program.interrupt();
    EXPECT_EQ(0, program.finish(20).exitCode);
    return lines;
}

TEST(ConsoleFrontEnd, AnUnknownSectionIsIgnoredWithAWarning)
{
    TempRoot root;
    const unsigned port = freePort();
    const std::string file = root.path() + "/bogus.ini";
    std::ofstream(file) << "[Bogus]\nport=1\n[Server]\nport=" << port << "\n[MockDevice]\nsamples=3\n";
    Program program(HARVOX3_PROGRAM, {"-server", file}, root.environment());
    EXPECT_EQ(file + ":1: section [Bogus] is not known and is ignored\n" + readyLine(port, "mock devices"),
              linesUntilReady(program));
}

TEST(ConsoleFrontEnd, ABoundBeyondTheDescriptorLimitIsLoweredWithALine)
{
    TempRoot root;
    const unsigned port = freePort();
    Program program(HARVOX3_PROGRAM, {"-server", "port=" + std::to_string(port) + ";samples=3;max-connections=5000"},
                    root.environment(), {"/usr/bin/prlimit", "--nofile=1024", "--"});
    EXPECT_EQ("max-connections=5000 is more than the descriptor limit of 1024 carries: 240 connections at once\n" +
                  readyLine(port, "mock devices"),
              linesUntilReady(program));
}

TEST(ConsoleFrontEnd, PadsAreNamedInTheReadyLine)
{
    TempRoot root;
    const unsigned port = freePort();
    Program program(HARVOX3_PROGRAM, {"-server", "port=" + std::to_string(port)}, root.environment());
    EXPECT_EQ(readyLine(port, "the pads of this computer"), firstErrorLine(program));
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
    // One line, with the number's meaning for the person who reads it; the
    // lines of the failing calls go to the debug output.
    EXPECT_EQ("port " + std::to_string(port) + ": address already in use\n", outcome.err);
}

// Starts the loopback connect of the socket to the port: the socket, or -1.
int connectSocket(int fd, unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// The descriptors a process holds (-1 when they cannot be counted).
int descriptorsOf(pid_t process)
{
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(process) + "/fd", error);
    return error ? -1 : static_cast<int>(std::distance(entries, std::filesystem::directory_iterator()));
}

// Linux 6.15's socket option that caps a connection's retransmission
// time-out (ms), which the system headers here do not name yet.
constexpr int kTcpRtoMaxMs = 44;

// A loopback connection to the port whose connect goes on in the background.
int connectInBackground(unsigned port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd >= 0 ? connectSocket(fd, port) : -1;
}

// The same for a client that keeps knocking while it waits in the queue: its
// SYN, and its request once the handshake is done while the server's accept
// queue is full, are sent again at least once a second (where the system
// knows the option) instead of backing off to minutes on a loaded machine.
int connectPatiently(unsigned port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int synRetries = 127;
    const int rtoMaxMs = 1000;
    setsockopt(fd, IPPROTO_TCP, TCP_SYNCNT, &synRetries, sizeof synRetries);
    setsockopt(fd, IPPROTO_TCP, kTcpRtoMaxMs, &rtoMaxMs, sizeof rtoMaxMs);
    return connectSocket(fd, port);
}

TEST(ConsoleFrontEnd, ConnectionsBeyondTheDescriptorLimitWaitInTheQueue)
{
    // The test holds its 2,000 idle connections itself.
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < 4096)
        GTEST_SKIP() << "needs 4096 descriptors";
    const rlimit before = own;
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &own));

    TempRoot root;
    const unsigned port = freePort();
    Program program(HARVOX3_PROGRAM, {"-server", "port=" + std::to_string(port)}, root.environment(),
                    {"/usr/bin/prlimit", "--nofile=1024", "--"});
    ASSERT_EQ("{}", curlWhenReady({"-d", "{}", "http://127.0.0.1:" + std::to_string(port) + "/capture/stop"}));
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        const int fd = connectInBackground(port);
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
        idle.push_back(fd);
    }
    // The service takes them up to its connection bound, which keeps it
    // well clear of its descriptor limit (a loaded machine takes a while).
    ASSERT_TRUE(waitUntil([&] { return descriptorsOf(program.pid()) > 240; }));
    // A page comes last; the idle connections end a few at a time, the
    // oldest (served) ones first, by the test and by the server (which
    // closes the connection idle longest for the next one at its bound, and
    // those idle past "request-timeout"). The page is the same user's as
    // the flood: while 16 of the connections closed for his newer ones are
    // still ending (a loaded machine's threads come to them late), it is
    // refused at once, closed before a byte of an answer, and comes again.
    int page = connectPatiently(port);
    ASSERT_GE(page, 0);
    const std::string request = "POST /capture/start HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    bool sent = false;
    std::string answer;
    size_t closed = 0;
    int mostDescriptors = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        mostDescriptors = std::max(mostDescriptors, descriptorsOf(program.pid()));
        pollfd watched{page, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
        if (poll(&watched, 1, 100) > 0) {
            if (!sent) {
                if ((watched.revents & (POLLERR | POLLHUP)) == 0 &&
                    send(page, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                    sent = true;
                    continue;
                }
            } else {
                char bytes[1024];
                const ssize_t got = recv(page, bytes, sizeof bytes, 0);
                if (got > 0) {
                    answer.append(bytes, static_cast<size_t>(got));
                    continue;
                }
            }
            // Refused: closed (or reset) before a byte of an answer.
            ASSERT_TRUE(answer.empty()) << "the page was dropped amid its answer: " << answer;
            close(page);
            page = connectPatiently(port);
            ASSERT_GE(page, 0);
            sent = false;
            continue;
        }
        for (int i = 0; i < 20 && closed < idle.size(); ++i)
            close(idle[closed++]);
    }
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK")) << answer;
    // The service never came near its descriptor limit: nothing was
    // accepted and dropped for want of descriptors.
    EXPECT_LT(mostDescriptors, 1024 - 32);
    for (size_t i = closed; i < idle.size(); ++i)
        close(idle[i]);
    close(page);
    program.interrupt();
    const Outcome outcome = program.finish(30);
    EXPECT_EQ(std::string::npos, outcome.err.find("accept4()")) << outcome.err;
    setrlimit(RLIMIT_NOFILE, &before);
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
    EXPECT_TRUE(waitUntil([&] { return curl({"-d", "{}", url + "/capture/stop"}).empty(); }, kWaitBound,
                          std::chrono::milliseconds(100)));
    outcome = run({"-stop"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("service not running\n", outcome.err);

    // It says what stays, and its lock is gone with it.
    outcome = run({"-uninstall"}, root);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    EXPECT_EQ("the service's keys are removed; the registry store " + root.path() +
                  "/registry/HKLM.reg stays, with the settings of the pads and of other programs\n",
              outcome.err);
    EXPECT_TRUE(std::filesystem::is_empty(root.path() + "/run/service"));
    outcome = run({"-start"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("service does not exist\n", outcome.err);
}

TEST(ServiceCommands, StopOfTheServiceEndsACaptureWithStopped)
{
    TempRoot root;
    const unsigned port = freePort();
    ASSERT_EQ(0, run({"-install", "port=" + std::to_string(port) + ";samples=10000;sampleRate=50"}, root).exitCode);
    ASSERT_EQ(0, run({"-start"}, root).exitCode);
    // The service's run folder, for the test's own look at its lock.
    setenv("HARVOX_RUN_DIR", (root.path() + "/run").c_str(), 1);
    ASSERT_TRUE(waitUntil([&] { return StreamClient(port).post("/capture/stop", "{}") == "{}"; }));
    Outcome stopped;
    std::chrono::steady_clock::time_point asked;
    captureEndsWithStopped(port, [&] {
        stopped = run({"-stop"}, root);
        asked = std::chrono::steady_clock::now();
    });
    EXPECT_EQ(0, stopped.exitCode) << stopped.err;
    EXPECT_TRUE(waitUntil([] { return !harvox::platform::serviceRunning("Harvox Capture Service 3"); }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    unsetenv("HARVOX_RUN_DIR");
    EXPECT_EQ(0, run({"-uninstall"}, root).exitCode);
    // Pages that closed their connections normally are no errors.
    std::ifstream events(root.path() + "/events.log");
    const std::string logged((std::istreambuf_iterator<char>(events)), {});
    EXPECT_NE(std::string::npos, logged.find("service stopped")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("connection closed")) << logged;
}

TEST(ServiceCommands, APortInUseIsOneLineInTheEventLog)
{
    TempRoot root;
    unsigned port = 0;
    const int fd = bindLoopbackPort(&port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, listen(fd, 1));
    ASSERT_EQ(0, run({"-install", "port=" + std::to_string(port) + ";samples=2"}, root).exitCode);
    ASSERT_EQ(0, run({"-start"}, root).exitCode);
    std::string logged;
    EXPECT_TRUE(waitUntil([&] {
        std::ifstream events(root.path() + "/events.log");
        logged.assign(std::istreambuf_iterator<char>(events), {});
        return logged.find("service stopped") != std::string::npos;
    })) << logged;
    close(fd);
    EXPECT_NE(std::string::npos, logged.find(": error: port " + std::to_string(port) + ": address already in use\n"))
        << logged;
    EXPECT_EQ(std::string::npos, logged.find("bind()")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("cannot start TCP server")) << logged;
    EXPECT_EQ(0, run({"-uninstall"}, root).exitCode);
}

TEST(ServiceCommands, InstallWritesAndEnablesTheSystemdUnitUninstallRemovesIt)
{
    TempRoot root;
    const std::string units = root.path() + "/systemd";
    const std::string unit = units + "/harvox-capture-service-3.service";
    const std::string link = units + "/multi-user.target.wants/harvox-capture-service-3.service";
    ASSERT_EQ(0, run({"-install", "samples=2"}, root).exitCode);
    std::ifstream file(unit);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(std::string::npos, text.find("Description=Harvox Capture Service 3\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Type=forking\n")) << text;
    EXPECT_NE(std::string::npos, text.find("ExecStart=\"" HARVOX3_PROGRAM "\" \"-start\"\n")) << text;
    // The service started at boot finds the same store and folders.
    for (const char* setting : {"HARVOX_REGISTRY_DIR=/registry", "HARVOX_PIPE_DIR=/pipe", "HARVOX_RUN_DIR=/run"}) {
        const std::string name(setting, std::strchr(setting, '=') + 1);
        EXPECT_NE(std::string::npos, text.find("Environment=\"" + name + root.path() + (std::strchr(setting, '=') + 1) +
                                               "\"\n"))
            << setting << text;
    }
    EXPECT_NE(std::string::npos, text.find("WantedBy=multi-user.target\n")) << text;
    EXPECT_EQ(unit, std::filesystem::read_symlink(link).string());
    expectSystemdAccepts(unit);

    ASSERT_EQ(0, run({"-uninstall"}, root).exitCode);
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

// A program path that a unit cannot name (systemd takes '$' in it literally
// and refuses '"', '\\' and '\''): -install names the character, ends with
// exit code 2 and installs nothing.
TEST(ServiceCommands, InstallRefusesAProgramPathThatAUnitCannotName)
{
    TempRoot root;
    const std::string programs = std::filesystem::path(HARVOX3_PROGRAM).parent_path();
    std::vector<std::string> environment = root.environment();
    environment.push_back("LD_LIBRARY_PATH=" + programs);
    for (const char* special : {"$", "\"", "\\", "'"}) {
        SCOPED_TRACE(special);
        const std::string folder = root.path() + "/a" + special + "b";
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/Harvox3";
        if (link(HARVOX3_PROGRAM, program.c_str()) != 0)
            std::filesystem::copy_file(HARVOX3_PROGRAM, program);
        const Outcome outcome = Program(program.c_str(), {"-install"}, environment).finish();
        EXPECT_EQ(2, outcome.exitCode);
        EXPECT_NE(std::string::npos, outcome.err.find(std::string("'") + special + "'")) << outcome.err;
        EXPECT_FALSE(std::filesystem::exists(root.path() + "/systemd/harvox-capture-service-3.service"));
    }
    EXPECT_EQ("service does not exist\n", run({"-uninstall"}, root).err);
}

// A wants folder that is another user's link: -install refuses it with exit
// code 2 and a message, installs nothing and writes nothing into that
// user's folder.
TEST(ServiceCommands, InstallRefusesAUnitFolderAnotherUserControls)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    TempRoot root;
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    const std::string units = root.path() + "/systemd";
    const std::string theirs = root.path() + "/theirs";
    std::filesystem::create_directories(units);
    std::filesystem::permissions(units, std::filesystem::perms(01777));
    std::filesystem::create_directories(theirs);
    ASSERT_EQ(0, chown(theirs.c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(0, runAsOtherUser("ln -s '" + theirs + "' '" + units + "/multi-user.target.wants'"));
    std::filesystem::permissions(units, std::filesystem::perms(0755));
    const Outcome outcome = run({"-install"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_NE(std::string::npos, outcome.err.find(units + "/multi-user.target.wants")) << outcome.err;
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
    EXPECT_FALSE(std::filesystem::exists(units + "/harvox-capture-service-3.service"));
    EXPECT_EQ("service does not exist\n", run({"-uninstall"}, root).err);
}

// Where systemd is not the init nothing starts the service at boot, and
// -install says so. Where it runs, the program runs in a mount namespace of
// its own in which /run/systemd is empty.
TEST(ServiceCommands, InstallWithoutSystemdSaysItWroteNoUnit)
{
    TempRoot root;
    std::vector<std::string> environment = root.environment();
    const auto unitFolder = [](const std::string& setting) { return setting.rfind("HARVOX_SYSTEMD_DIR=", 0) == 0; };
    environment.erase(std::remove_if(environment.begin(), environment.end(), unitFolder), environment.end());
    std::vector<std::string> launcher;
    if (std::filesystem::is_directory("/run/systemd/system")) {
        if (geteuid() != 0)
            GTEST_SKIP() << "systemd runs here: hiding it needs root";
        launcher = {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                    "mount -t tmpfs none /run/systemd && [ ! -e /run/systemd/system ] || exit 99; exec \"$0\" \"$@\""};
    }
    Program program(HARVOX3_PROGRAM, {"-install", "samples=2"}, environment, launcher);
    const Outcome outcome = program.finish();
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    EXPECT_EQ("wrote no systemd unit: systemd is not the running init, so nothing starts the service at boot "
              "(-start starts it now)\n",
              outcome.err);
    EXPECT_EQ(0, run({"-uninstall"}, root).exitCode);
}

TEST(ServiceCommands, SystemErrorsCarryTheirMeaning)
{
    // Another user than root may not change the service database.
    TempRoot root;
    Program program(HARVOX3_PROGRAM, {"-install"}, root.environment(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    const Outcome outcome = program.finish();
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("OpenSCManager: Windows error 5 (access denied: run as root)\n", outcome.err);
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
        {"bio=" + root.path() + "/missing.sig",
         "bio file " + root.path() + "/missing.sig: No such file or directory\n"},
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
    Program program(HARVOX3_PROGRAM, {"-session", "-d", "forward=42;samples=2"}, root.environment());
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

TEST(SessionWorker, PipeThatCannotBeMadeEndsWithAnError)
{
    TempRoot root;
    std::vector<std::string> environment = root.environment();
    // The pipe folder would lie below a plain file.
    const std::string file = root.path() + "/file";
    std::ofstream(file) << "x";
    for (std::string& variable : environment) {
        if (variable.rfind("HARVOX_PIPE_DIR=", 0) == 0)
            variable = "HARVOX_PIPE_DIR=" + file + "/pipe";
    }
    Program program(HARVOX3_PROGRAM, {"-session", "-d", "forward=42"}, environment);
    const Outcome outcome = program.finish(20);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_NE(std::string::npos, outcome.err.find("CreateNamedPipe() failed")) << outcome.err;
}

}  // namespace
