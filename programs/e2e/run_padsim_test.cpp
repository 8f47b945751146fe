// scripts/run-padsim on the built tree: the simulated pad, the service and
// the example page's server come up, a page captures a signature, Ctrl-C
// stops them all, and nothing is left running or written outside the
// script's own temporary folder; the curl lines it prints sign as they
// stand.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/free_port.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "programs/e2e/record_check.h"
#include "programs/testing/program_runner.h"

namespace {

using harvox::testing::commandOutput;
using harvox::testing::Outcome;
using harvox::testing::Program;
using harvox::testing::TemporaryFolder;
using harvox::testing::waitUntil;

// Processes whose command line holds the text.
std::vector<std::string> processesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // A process that ends while it is read fails the read (ESRCH): it is
        // gone, which is what the callers look for.
        std::string line;
        try {
            std::ifstream file(entry.path() / "cmdline");
            line.assign(std::istreambuf_iterator<char>(file), {});
        } catch (const std::ios_base::failure&) {
            continue;
        }
        for (char& c : line) {
            if (c == '\0')
                c = ' ';
        }
        if (line.find(text) != std::string::npos && line.find("run_padsim_test") == std::string::npos)
            found.push_back(entry.path().filename().string() + ": " + line);
    }
    return found;
}

// Files of the checkout (outside its build trees and .git) written since.
std::vector<std::string> writtenSince(std::filesystem::file_time_type since)
{
    std::vector<std::string> written;
    const std::filesystem::path root(RUN_PADSIM_SOURCE_TREE);
    for (auto entry = std::filesystem::recursive_directory_iterator(root);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        const std::string name = entry->path().filename().string();
        if (entry->is_directory() && (name == "build" || name == ".git")) {
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_directory() && entry->last_write_time() >= since)
            written.push_back(entry->path().string());
    }
    return written;
}

bool hasSample(const std::string& received)
{
    return received.find("{\"samples\":[{\"x\":") != std::string::npos;
}

// The pressures of the samples received, in order.
std::vector<int> pressures(const std::string& received)
{
    std::vector<int> found;
    for (size_t at = received.find("\"p\":"); at != std::string::npos; at = received.find("\"p\":", at + 1))
        found.push_back(std::atoi(received.c_str() + at + 4));
    return found;
}

// Whether a sample with ink came (a capture that began late, at the very
// end of a stroke, sees only its pen-up), and whether a pen-up followed it.
bool inked(const std::string& received)
{
    const std::vector<int> p = pressures(received);
    return std::any_of(p.begin(), p.end(), [](int pressure) { return pressure > 0; });
}
bool strokeEnded(const std::string& received)
{
    const std::vector<int> p = pressures(received);
    const auto ink = std::find_if(p.begin(), p.end(), [](int pressure) { return pressure > 0; });
    return ink != p.end() && std::find(ink, p.end(), 0) != p.end();
}

constexpr std::chrono::minutes kScriptStartBound{3};

// run-padsim on free loopback ports, from the folder, its input a pipe;
// started once it has printed all it prints and the service listens.
class RunPadsimScript {
public:
    RunPadsimScript(const TemporaryFolder& folder, unsigned port, unsigned padPort, unsigned pagePort)
        : mScript("/bin/bash",
                  {RUN_PADSIM_SCRIPT, "--port", std::to_string(port), "--pad-port", std::to_string(padPort),
                   "--page-port", std::to_string(pagePort)},
                  {"PATH=/usr/bin:/bin", "TMPDIR=" + folder.path(), "HARVOX_BUILT_TREE=" RUN_PADSIM_BUILT_TREE,
                   "ASAN_OPTIONS=detect_leaks=1"},
                  {"/usr/bin/env", "-C", folder.path(), "--"}, true)
    {
        const std::string ready = "Harvox3 listens on http://127.0.0.1:" + std::to_string(port);
        // The script waits up to 20 s for the pad and as long for the page's
        // server, each by a count of short sleeps that a loaded machine
        // stretches: the bound covers both.
        mStarted = waitUntil(
            [&] {
                const std::string& printed = mScript.errorSoFar();
                return printed.find(ready) != std::string::npos && printed.find("Press Enter") != std::string::npos;
            },
            kScriptStartBound);
    }

    // A test that stopped early: the script ends what it started (a killed
    // script would leave them running).
    ~RunPadsimScript()
    {
        if (mScript.pid() > 0) {
            mScript.interrupt(SIGTERM);
            mScript.finish(60);
        }
    }

    bool started() const { return mStarted; }
    Program& program() { return mScript; }
    const std::string& printed() { return mScript.errorSoFar(); }

    // Signs on the pad until sampledWithin(3000) says that a sample came
    // within that many milliseconds: the capture may not have reached the
    // pad yet, so it is asked again until samples come.
    template <typename Sampled>
    bool signUntilSampled(Sampled sampledWithin)
    {
        for (int round = 0; round < 20; ++round) {
            if (!mScript.write("sign\n"))
                return false;
            if (sampledWithin(3000))
                return true;
        }
        return false;
    }

private:
    Program mScript;
    bool mStarted = false;
};

TEST(RunPadsim, SignsThroughTheServiceAndLeavesNothingBehind)
{
    signal(SIGPIPE, SIG_IGN);
    TemporaryFolder folder("run_padsim_test");
    const unsigned port = freePort();
    const unsigned padPort = freePort();
    const unsigned pagePort = freePort();
    const auto started = std::filesystem::file_time_type::clock::now();
    RunPadsimScript running(folder, port, padPort, pagePort);
    Program& script = running.program();
    ASSERT_TRUE(running.started()) << running.printed();
    EXPECT_NE(std::string::npos, running.printed().find("the capture API is http://127.0.0.1:" + std::to_string(port)));
    // The example page's URL names the service's port, which is not 6613.
    const std::string pageUrl = "http://127.0.0.1:" + std::to_string(pagePort) + "/";
    EXPECT_NE(std::string::npos, running.printed().find("Open the example page in a browser: " + pageUrl +
                                                         "?service=http://127.0.0.1:" + std::to_string(port) + "\n"))
        << running.printed();
    EXPECT_NE(std::string::npos, commandOutput("curl -s " + pageUrl).find("<title>Harvox3 example: sign on a pad</title>"));

    StreamClient page(port);
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
    EXPECT_NE(std::string::npos, page.post("/capture", "{\"action\":\"enumerate\"}").find("STU-540"));
    ASSERT_EQ(0u, page.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    ASSERT_TRUE(page.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
    ASSERT_TRUE(running.signUntilSampled(
        [&](int ms) { return page.receiveUntil([](const std::string& received) { return hasSample(received); }, ms); }))
        << running.printed();

    // Ctrl-C: the capture ends with "stopped", both programs end.
    script.interrupt(SIGINT);
    const ChunkedStream stream = page.readStream();
    EXPECT_TRUE(stream.complete);
    ASSERT_FALSE(stream.chunks.empty());
    EXPECT_EQ("{\"done\":{\"event\":\"stopped\"}}", chunkText(stream.chunks.back()));
    const Outcome outcome = script.finish(60);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;

    EXPECT_EQ(std::vector<std::string>(), processesWith("127.0.0.1:" + std::to_string(padPort)));
    EXPECT_EQ(std::vector<std::string>(), processesWith("port=" + std::to_string(port)));
    EXPECT_EQ(std::vector<std::string>(), processesWith("docs/example " + std::to_string(pagePort)));
    EXPECT_EQ(std::vector<std::string>(), writtenSince(started));
    // The script's own folder is gone, and it wrote nothing beside it.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace

namespace {

// The curl lines of the text, without their indent.
std::vector<std::string> curlLines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 7, "  curl ") == 0)
            found.push_back(line.substr(2));
    }
    return found;
}

// The curl lines that run-padsim prints, run in a shell as they stand: a
// session, the pad listed and selected, a capture that streams the samples
// while the pad signs, and the cancel line that ends it with OK and the
// signature record of those samples.
TEST(RunPadsim, ThePrintedCurlLinesSign)
{
    signal(SIGPIPE, SIG_IGN);
    TemporaryFolder folder("run_padsim_test");
    const unsigned port = freePort();
    RunPadsimScript running(folder, port, freePort(), freePort());
    ASSERT_TRUE(running.started()) << running.printed();
    const std::vector<std::string> lines = curlLines(running.printed());
    ASSERT_EQ(5u, lines.size()) << running.printed();
    // curl's progress meter (it shows one when its output is not a
    // terminal) goes nowhere.
    const auto run = [](const std::string& line) { return commandOutput(line + " 2>/dev/null"); };
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", run(lines[0]));
    EXPECT_NE(std::string::npos, run(lines[1]).find("\"model\":\"STU-540\""));
    EXPECT_EQ(0u, run(lines[2]).find("{\"select\":{"));

    // The capture streams, or answers an error at once.
    Program capture("/bin/bash", {"-c", lines[3]}, {"PATH=/usr/bin:/bin"});
    const auto inkedOrFailed = [&] {
        return inked(capture.outputSoFar()) || capture.outputSoFar().find("{\"error\":") == 0;
    };
    running.signUntilSampled([&](int ms) { return waitUntil(inkedOrFailed, std::chrono::milliseconds(ms)); });
    ASSERT_TRUE(inked(capture.outputSoFar())) << lines[3] << ": " << capture.outputSoFar();
    // The whole stroke first: a pen-up sample after the ink.
    ASSERT_TRUE(waitUntil([&] { return strokeEnded(capture.outputSoFar()); })) << capture.outputSoFar();
    EXPECT_EQ("{}", run(lines[4]));
    const Outcome captured = capture.finish(60);
    EXPECT_EQ(0, captured.exitCode) << captured.err;

    // The items: six hex digits of length, the JSON text, blanks.
    std::string samples;
    std::string done;
    for (size_t at = 0; at + 6 <= captured.out.size();) {
        const size_t length = std::stoul(captured.out.substr(at, 6), nullptr, 16);
        const std::string item = captured.out.substr(at + 6, length);
        at += 6 + length;
        int x, y, p;
        if (std::sscanf(item.c_str(), "{\"samples\":[{\"x\":%d,\"y\":%d,\"p\":%d,", &x, &y, &p) == 3)
            samples += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(p) + "\n";
        else
            done = item;
    }
    const std::string head = "{\"done\":{\"event\":\"OKAction\",\"signature\":\"";
    ASSERT_EQ(0u, done.find(head)) << captured.out;
    const std::string base64 = done.substr(head.size(), done.find('"', head.size()) - head.size());
    e2e::expectRecordHoldsTheSamples(samples, commandOutput("printf %s '" + base64 + "' | base64 -d"));

    running.program().interrupt(SIGINT);
    EXPECT_EQ(0, running.program().finish(60).exitCode);
}

// run-padsim stopped while it waits for the example page's server: it
// removes its own folder and nothing else. Its trap at exit runs inside the
// function that waits, where the page's folder once had the name of the
// script's own; so it ran on a copy of the scripts and the page.
TEST(RunPadsim, AStopWhileThePageStartsRemovesOnlyTheScriptsFolder)
{
    // Not named after the test, whose processes processesWith() passes over.
    TemporaryFolder folder("padsim_stop");
    const std::filesystem::path tree = folder / "tree";
    const std::filesystem::path source(RUN_PADSIM_SOURCE_TREE);
    std::filesystem::create_directories(tree / "scripts");
    std::filesystem::create_directories(tree / "docs");
    std::filesystem::create_directories(folder / "tmp");
    for (const char* script : {"scripts/run-padsim", "scripts/example-page.bash"})
        std::filesystem::copy_file(source / script, tree / script);
    std::filesystem::copy(source / "docs/example", tree / "docs/example", std::filesystem::copy_options::recursive);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const unsigned pagePort = freePort();
        Program script("/bin/bash",
                       {(tree / "scripts/run-padsim").string(), "--port", std::to_string(freePort()), "--pad-port",
                        std::to_string(freePort()), "--page-port", std::to_string(pagePort)},
                       {"PATH=/usr/bin:/bin", "TMPDIR=" + folder / "tmp", "HARVOX_BUILT_TREE=" RUN_PADSIM_BUILT_TREE,
                        "ASAN_OPTIONS=detect_leaks=1"},
                       {"/usr/bin/env", "-C", folder.path(), "--"}, true);
        // The page's server runs: the script polls its log for its first line.
        const std::string server = "docs/example " + std::to_string(pagePort);
        ASSERT_TRUE(waitUntil([&] { return !processesWith(server).empty(); }, kScriptStartBound)) << script.errorSoFar();
        script.interrupt(SIGTERM);
        EXPECT_EQ(0, script.finish(60).exitCode);
        EXPECT_TRUE(std::filesystem::exists(tree / "docs/example/index.html"));
        EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
        EXPECT_EQ(std::vector<std::string>(), processesWith(server));
    }
}

// A HARVOX_BUILT_TREE without the built programs: one line that says so,
// exit code 2, nothing started.
TEST(RunPadsim, ABuiltTreeWithoutTheProgramsIsOneLine)
{
    TemporaryFolder folder("run_padsim_test");
    Program script("/bin/bash", {RUN_PADSIM_SCRIPT},
                   {"PATH=/usr/bin:/bin", "TMPDIR=" + folder.path(), "HARVOX_BUILT_TREE=" + folder.path() + "/none"});
    const Outcome outcome = script.finish(60);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("HARVOX_BUILT_TREE=" + folder.path() +
                  "/none: no built Harvox3 in its bin/ (a build folder such as build/test, built)\n",
              outcome.err);
}

}  // namespace
