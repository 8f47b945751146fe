// Harvox3Session run as a program: its command line, its pipe and its
// certificate plugin.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connector/config/config_keys.h"
#include "connector/testing/dh_client.h"
#include "platform/testing/wait_until.h"
#include "programs/testing/capture_stop.h"
#include "programs/testing/program_runner.h"

namespace {

using namespace harvox::testing;

std::string pipeOf(const TempRoot& root, int session)
{
    return root.path() + "/pipe/orvak3%5csession%5c" + std::to_string(session);
}

std::string askPipe(const std::string& pipe, const std::string& path, const std::string& body)
{
    return curl({"--unix-socket", pipe, "-XPOST", "-d", body, "http://l" + path});
}

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const char kStarted[] = "{\"start\":{\"version\":[1,0]}}";

TEST(Harvox3Session, ServesMockDevicesOnThePipeOfItsForwardSession)
{
    TempRoot root;
    Program first(HARVOX3SESSION_PROGRAM, {"forward=4711;samples=2"}, root.environment());
    const std::string pipe = pipeOf(root, 4711);
    EXPECT_EQ(kStarted, curlWhenReady({"--unix-socket", pipe, "-XPOST", "-d", "{}", "http://l/capture/start"}));
    EXPECT_NE(std::string::npos,
              askPipe(pipe, "/capture", "{\"action\":\"select\",\"dev\":0}").find("\"deviceName\":\"MockDevice\""));

    // An encrypted start shows no key material.
    EXPECT_EQ(0u, askPipe(pipe, "/capture/start", DhClient().startBody("Base64")).find("{\"start\":{\"version\":[1,0],\"B\":"));

    // A second worker for the session finds it served: nothing is wrong, it
    // ends with 0 and says so, and the first one goes on serving.
    const Outcome second = runProgram(HARVOX3SESSION_PROGRAM, {"forward=4711"}, root);
    EXPECT_EQ(0, second.exitCode) << second.err;
    EXPECT_NE(std::string::npos, readText(root.path() + "/events.log")
                                     .find("warning: \\\\.\\pipe\\Orvak3\\Session\\4711 is served by another "
                                           "worker already; this one ends"));
    EXPECT_EQ("{}", askPipe(pipe, "/capture/stop", "{}"));
    EXPECT_EQ(kStarted, askPipe(pipe, "/capture/start", "{}"));

    // A client of another user is refused by the pipe's peer check.
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(root.path() + "/pipe", std::filesystem::perms(0755));
    EXPECT_EQ("", commandOutput("setpriv --reuid=65534 --regid=65534 --clear-groups curl -s "
                                "--max-time 5 --unix-socket '" + pipe +
                                "' -d '{}' http://l/capture/stop"));
    first.interrupt();
    EXPECT_EQ("", first.finish(20).out);
}

TEST(Harvox3Session, TheCommandLineIsOneText)
{
    TempRoot root;
    // Only a lone "-d" logs to standard error; "-d x" is a configuration
    // that does not parse. A configuration that ends the worker says why in
    // the event log and, for whoever started it, on standard error.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
        std::string event;
    } cases[] = {
        {{"-d", "x"}, "-d x: not found (no configuration file of that name; a setting is KEY=VALUE)\n", "-d x"},
        {{"timeout=abc"}, "invalid value for \"timeout\": \"abc\"\n", "invalid value for \"timeout\": \"abc\""},
        {{"forward=9;timeout=abc"}, "invalid value for \"timeout\": \"abc\"\n",
         "invalid value for \"timeout\": \"abc\""},
        {{"bogus=1"}, "unknown key \"bogus\"\n", "unknown key \"bogus\""},
        {{"port=70000"}, "invalid port number \"70000\" (1 to 65535)\n", "invalid port number"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(root.path() + "/events.log");
        const Outcome outcome = runProgram(HARVOX3SESSION_PROGRAM, c.arguments, root);
        EXPECT_EQ(2, outcome.exitCode) << c.arguments[0];
        EXPECT_EQ(c.err, outcome.err) << c.arguments[0];
        EXPECT_NE(std::string::npos, readText(root.path() + "/events.log").find(c.event)) << c.arguments[0];
    }

    // "-d" alone: an empty configuration (pads, no keys) in the process's own
    // session, messages on standard error.
    std::vector<std::string> environment = root.environment();
    environment.push_back("HARVOX_SESSION_ID=31");
    Program worker(HARVOX3SESSION_PROGRAM, {"-d"}, environment);
    const std::string pipe = pipeOf(root, 31);
    EXPECT_EQ(kStarted, curlWhenReady({"--unix-socket", pipe, "-XPOST", "-d", "{}", "http://l/capture/start"}));
    EXPECT_NE(std::string::npos, askPipe(pipe, "/capture", "{\"action\":\"enumerate\"}").find("{\"enumerate\":[]}"));
    worker.interrupt();
    worker.finish(20);
}

TEST(Harvox3Session, HelpAndVersionOnStandardOutput)
{
    // Asked by a person: on standard output, never only in the event log.
    TempRoot root;
    for (const char* option : {"-h", "--help"}) {
        const Outcome outcome = runProgram(HARVOX3SESSION_PROGRAM, {option}, root);
        EXPECT_EQ(0, outcome.exitCode) << option;
        EXPECT_EQ("", outcome.err) << option;
        EXPECT_EQ(0u, outcome.out.find("Usage: Harvox3Session [-d | CONFIGURATION]\n")) << outcome.out;
        EXPECT_NE(std::string::npos, outcome.out.find(configurationHelp())) << option;
    }
    for (const char* option : {"-version", "--version"}) {
        const Outcome outcome = runProgram(HARVOX3SESSION_PROGRAM, {option}, root);
        EXPECT_EQ(0, outcome.exitCode) << option;
        EXPECT_EQ("Harvox3 3.0.2.14\n", outcome.out) << option;
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/events.log"));
}

// Both forms of the worker end on SIGINT and SIGTERM as the service does: a
// running capture ends with "stopped", then the worker with exit code 0.
TEST(SessionWorkers, SigintAndSigtermEndACaptureWithStoppedAndTheWorker)
{
    const struct {
        const char* program;
        std::vector<std::string> arguments;
        int session;
        bool capture;  // mock devices to capture on; else the pads, and no capture
    } cases[] = {
        {HARVOX3_PROGRAM, {"-session", "-d", "forward=61;samples=10000;sampleRate=50"}, 61, true},
        {HARVOX3SESSION_PROGRAM, {"forward=62;samples=10000;sampleRate=50"}, 62, true},
        {HARVOX3SESSION_PROGRAM, {"-d"}, 63, false},
    };
    for (const auto& c : cases) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::to_string(c.session) + " " + std::to_string(signal));
            TempRoot root;
            std::vector<std::string> environment = root.environment();
            environment.push_back("HARVOX_SESSION_ID=" + std::to_string(c.session));
            Program worker(c.program, c.arguments, environment);
            const std::string pipe = pipeOf(root, c.session);
            ASSERT_EQ(kStarted,
                      curlWhenReady({"--unix-socket", pipe, "-XPOST", "-d", "{}", "http://l/capture/start"}));
            std::chrono::steady_clock::time_point signalled;
            if (c.capture) {
                StreamClient page(pipe);
                captureEndsWithStopped(page, [&] {
                    signalled = std::chrono::steady_clock::now();
                    worker.interrupt(signal);
                });
            } else {
                signalled = std::chrono::steady_clock::now();
                worker.interrupt(signal);
            }
            const Outcome outcome = worker.finish(30);
            // Long before the capture's 10,000 samples at 50 a second would end.
            EXPECT_LT(std::chrono::steady_clock::now() - signalled, kWaitBound);
            EXPECT_EQ(0, outcome.exitCode) << outcome.err;
            EXPECT_EQ("", outcome.err);
        }
    }
}

// The certificate plugin of a worker program runs hidden, its standard error
// on the null device; that of "Harvox3 -session" writes to the worker's.
TEST(Harvox3Session, ItsCertificatePluginWritesNoStandardError)
{
    TempRoot root;
    const std::string script = root.path() + "/plugin.sh";
    std::ofstream(script) << "#!/bin/sh\ncat > /dev/null\necho plugin-complains >&2\n"
                             "echo '{\"getCertificate\":{\"certificate\":\"x\"}}'\n";
    chmod(script.c_str(), 0755);
    const std::string ini = root.path() + "/plugin.ini";
    std::ofstream(ini) << "[CertificateProvider]\nprogram=" << script << "\nformat=json\n";

    const struct {
        const char* program;
        std::vector<std::string> arguments;
        int session;
        bool complains;
    } cases[] = {
        {HARVOX3SESSION_PROGRAM, {"forward=51;plugin=" + ini}, 51, false},
        {HARVOX3_PROGRAM, {"-session", "-d", "forward=52;plugin=" + ini}, 52, true},
    };
    for (const auto& c : cases) {
        Program worker(c.program, c.arguments, root.environment());
        const std::string pipe = pipeOf(root, c.session);
        curlWhenReady({"--unix-socket", pipe, "-XPOST", "-d", "{}", "http://l/capture/start"});
        EXPECT_EQ("{\"getCertificate\":{\"certificate\":\"x\"}}",
                  askPipe(pipe, "/capture/plugin", "{\"action\":\"getCertificate\"}"))
            << c.session;
        worker.interrupt();
        const Outcome outcome = worker.finish(20);
        EXPECT_EQ(c.complains, outcome.err.find("plugin-complains") != std::string::npos) << outcome.err;
    }
}

}  // namespace
