// scripts/run-padsim on the built tree: the simulated pad and the service
// come up, a page captures a signature, Ctrl-C stops both, and nothing is
// left running or written outside the script's own temporary folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/free_port.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "programs/testing/program_runner.h"

namespace {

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

TEST(RunPadsim, SignsThroughTheServiceAndLeavesNothingBehind)
{
    signal(SIGPIPE, SIG_IGN);
    TemporaryFolder folder("run_padsim_test");
    const unsigned port = freePort();
    const unsigned padPort = freePort();
    const auto started = std::filesystem::file_time_type::clock::now();
    Program script("/bin/bash", {RUN_PADSIM_SCRIPT, "--port", std::to_string(port), "--pad-port", std::to_string(padPort)},
                   {"PATH=/usr/bin:/bin", "TMPDIR=" + folder.path(), "HARVOX_BUILT_TREE=" RUN_PADSIM_BUILT_TREE,
                    "ASAN_OPTIONS=detect_leaks=1"},
                   {"/usr/bin/env", "-C", folder.path(), "--"}, true);
    const std::string ready = "Harvox3 listens on http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(waitUntil([&] { return script.errorSoFar().find(ready) != std::string::npos; }))
        << script.errorSoFar();
    EXPECT_NE(std::string::npos, script.errorSoFar().find("the capture API is http://127.0.0.1:" + std::to_string(port)));

    StreamClient page(port);
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
    EXPECT_NE(std::string::npos, page.post("/capture", "{\"action\":\"enumerate\"}").find("STU-540"));
    ASSERT_EQ(0u, page.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    ASSERT_TRUE(page.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
    // The pad signs when asked on the script's input; the capture may not
    // have reached the pad yet, so it is asked again until samples come.
    bool signed_ = false;
    for (int round = 0; round < 20 && !signed_; ++round) {
        ASSERT_TRUE(script.write("sign\n"));
        signed_ = page.receiveUntil(
            [](const std::string& received) { return received.find("{\"samples\":[{\"x\":") != std::string::npos; },
            3000);
    }
    ASSERT_TRUE(signed_) << script.errorSoFar();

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
    EXPECT_EQ(std::vector<std::string>(), writtenSince(started));
    // The script's own folder is gone, and it wrote nothing beside it.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
