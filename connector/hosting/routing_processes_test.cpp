// The service and a session worker as two Harvox3 processes: requests that
// the routing relays reach the worker, and what the page gets is what the
// worker answers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connector/testing/child_program.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/free_port.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "platform/net/unix_endpoint.h"

namespace {


// One Harvox3 process of the test, its standard error in a file; killed at
// the end.
class Harvox3 {
public:
    // Starts the program with exactly the given environment; nothing of the test's own is
    // inherited. When the spawn fails, mPid stays -1, so that running() is false and kill() does
    // nothing.
    Harvox3(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& logFile)
    {
        std::vector<std::string> texts = {programBesideTest("Harvox3")};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        // argv points into the strings of texts, so texts must not change from here until the
        // spawn.
        for (std::string& text : texts)
            argv.push_back(&text[0]);
        argv.push_back(nullptr);
        // A copy, because envp needs writable characters and the parameter is const.
        std::vector<std::string> variables = environment;
        for (std::string& text : variables)
            envp.push_back(&text[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Appending lets several processes share one log: workers 7 and 8 of one test both write
        // worker.log, and a restarted worker adds to what the killed one left.
        posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn(&mPid, texts[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Harvox3() { kill(); }

    void kill()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            // Waits until the process is really gone, so that a caller can count on its pipe
            // having no listener, and leaves no zombie.
            waitpid(mPid, nullptr, 0);
            // Makes a second call harmless, such as the destructor's after a test's own kill():
            // the old pid may belong to another process by then.
            mPid = -1;
        }
    }
    // With WNOHANG, waitpid returns 0 while the child has not exited, and does not block.
    bool running() const { return mPid > 0 && waitpid(mPid, nullptr, WNOHANG) == 0; }

private:
    pid_t mPid = -1;
};

// Counts matches that do not overlap, as each search starts behind the last match: "aa" is in
// "aaaa" twice. The part must not be empty, or the search would never advance.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// An answer without a complete head gives an empty body, so that a broken exchange shows as a
// failed comparison. A chunked body would keep its chunk sizes.
std::string bodyOf(const std::string& answer)
{
    const size_t headEnd = answer.find("\r\n\r\n");
    return headEnd == std::string::npos ? "" : answer.substr(headEnd + 4);
}

class RoutingProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp returns at once and keeps the test's body from running too.
        if (access(programBesideTest("Harvox3").c_str(), X_OK) != 0)
            GTEST_SKIP() << "Harvox3 is not built beside the tests";
        mkdir((mRoot.path() + "/pipe").c_str(), 0755);
    }

    std::vector<std::string> environment(const std::string& titles = "") const
    {
        // Service and workers of a test get the same folders under mRoot, which is how the service
        // finds a worker's pipe. PATH has to be named because nothing is inherited, and the plugin
        // scripts call cat.
        return {"HARVOX_PIPE_DIR=" + mRoot.path() + "/pipe", "HARVOX_REGISTRY_DIR=" + mRoot.path() + "/registry",
                "HARVOX_RUN_DIR=" + mRoot.path() + "/run", "HARVOX_WINDOW_TITLES=" + titles,
                "ASAN_OPTIONS=detect_leaks=0", "PATH=/usr/bin:/bin"};
    }

    // A console service on a free port, once it answers.
    unsigned startService(std::unique_ptr<Harvox3>* service, const std::string& keys)
    {
        const unsigned port = freePort();
        // The keys are joined with semicolons, as in "port=4000;samples=5". The log file is shared
        // by the services that one test starts.
        service->reset(new Harvox3({"-server", "port=" + std::to_string(port) + (keys.empty() ? "" : ";" + keys)},
                                   environment(), mRoot.path() + "/service.log"));
        // The result is not checked here: a service that never comes up shows in the caller's
        // first exchange.
        harvox::testing::waitUntil([&] { return StreamClient(port).connected(); }, harvox::testing::kWaitBound,
                                   std::chrono::milliseconds(20));
        return port;
    }

    // A worker of the session, once its pipe is there.
    void startWorker(std::unique_ptr<Harvox3>* worker, uint32_t session, const std::string& keys,
                     const std::string& titles = "")
    {
        // reset() destroys the old object only after the new process was started, so a worker that
        // is replaced under the same session must have been killed before.
        worker->reset(new Harvox3({"-session", "-d", "forward=" + std::to_string(session) + (keys.empty() ? "" : ";" + keys)},
                                  environment(titles), mRoot.path() + "/worker.log"));
        // For session 7 the file is "orvak3%5csession%5c7"; the percent signs are part of its
        // name, which has to be the one the worker makes itself.
        const std::string pipe = mRoot.path() + "/pipe/orvak3%5csession%5c" + std::to_string(session);
        // A killed worker's socket file stays: wait for a listener.
        harvox::testing::waitUntil(
            [&] {
                // The probe is a real client of the worker that sends nothing and leaves at once.
                const int probe = harvox::platform::connectTo(pipe);
                if (probe >= 0)
                    close(probe);
                return probe >= 0;
            },
            harvox::testing::kWaitBound, std::chrono::milliseconds(20));
    }

    // Start, enumerate, select, a streamed capture that a second
    // connection cancels, stop: every answer as it came.
    static std::vector<std::string> captureRoad(unsigned port)
    {
        // The order is by completion: 0 start, 1 enumerate, 2 select, 3 cancel, 4 the streamed
        // capture, 5 stop. The tests index into it.
        std::vector<std::string> answers;
        StreamClient page(port);
        answers.push_back(page.exchange("/capture/start", "{}"));
        answers.push_back(page.exchange("/capture", R"({"action":"enumerate"})"));
        answers.push_back(page.exchange("/capture", R"({"action":"select","dev":0})"));
        // An idle time-out (milliseconds) that no pause of a loaded machine
        // reaches: the cancel ends the capture once all five samples are out.
        page.sendPost("/capture", R"({"action":"capture","timeout":60000,"sampleFormat":"json"})");
        // Waiting for the fifth sample makes the stream the same in every run; an earlier cancel
        // could cut it at a different sample each time, and two runs could not be compared.
        page.receiveUntil([](const std::string& received) { return occurrences(received, "{\"samples\":") == 5; });
        StreamClient other(port);
        answers.push_back(other.exchange("/capture", R"({"action":"cancel"})"));
        answers.push_back(page.readAnswer());
        answers.push_back(page.exchange("/capture/stop", "{}"));
        return answers;
    }

    // As a member of the fixture it outlives the processes, which are locals of the test bodies:
    // they are dead before the folder's destructor runs.
    harvox::testing::TemporaryFolder mRoot{"connector-test"};
};

TEST_F(RoutingProcessesTest, ForwardRunsTheCaptureRoadThroughTheWorkerAsADirectRunWould)
{
    std::unique_ptr<Harvox3> direct, service, worker;
    const unsigned directPort = startService(&direct, "samples=5");
    const std::vector<std::string> expected = captureRoad(directPort);
    ASSERT_EQ(expected.size(), 6u);
    // The direct run is checked by itself first, since two runs that failed in the same way would
    // also compare equal.
    EXPECT_NE(expected[4].find("Transfer-Encoding: chunked"), std::string::npos) << expected[4];
    EXPECT_NE(expected[4].find("{\"samples\":[{\"x\":"), std::string::npos) << expected[4];
    EXPECT_NE(expected[3].find("HTTP/1.1 200 OK"), std::string::npos) << expected[3];

    // The samples key goes to the worker alone, because in the relayed run the capture happens
    // there.
    startWorker(&worker, 7, "samples=5");
    const unsigned port = startService(&service, "forward=7");
    const std::vector<std::string> relayed = captureRoad(port);
    ASSERT_EQ(relayed.size(), expected.size());
    // Whole answers are compared, heads and chunk sizes included, so the relay may neither add a
    // header nor cut the chunks differently.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(relayed[i], expected[i]) << "answer " << i;
}

TEST_F(RoutingProcessesTest, PageThatLeavesMidCaptureFreesTheServiceAtOnce)
{
    // No sample ever comes (no pen on the pad), so no write can fail: only
    // the page's hang-up ends the capture.
    for (const bool relayed : {false, true}) {
        SCOPED_TRACE(relayed ? "through a worker" : "direct");
        std::unique_ptr<Harvox3> service, worker;
        unsigned port = 0;
        if (relayed) {
            // samples=0 goes to whichever process runs the capture: the worker here, the service
            // itself in the direct round.
            startWorker(&worker, 7, "samples=0");
            port = startService(&service, "forward=7");
        } else {
            port = startService(&service, "samples=0");
        }
        {
            StreamClient page(port);
            ASSERT_NE(page.exchange("/capture/start", "{}").find("200 OK"), std::string::npos);
            ASSERT_NE(page.exchange("/capture", R"({"action":"select","dev":0})").find("200 OK"), std::string::npos);
            // The answer is never read: page goes out of scope with its capture still running, and
            // that is the hang-up under test.
            page.sendPost("/capture", R"({"action":"capture","sampleFormat":"json"})");
        }
        // Without the hang-up watch this waits for the session lock for
        // ever; the bound only limits a failure.
        StreamClient next(port);
        ASSERT_TRUE(next.sendPost("/capture", R"({"action":"enumerate"})"));
        // (The selected device stays selected.)
        EXPECT_EQ(bodyOf(next.readAnswer(10000)), R"({"error":{"code":4,"message":"device already selected"}})");
    }
}

TEST_F(RoutingProcessesTest, WindowNonceFindsTheWorkerForPluginRequests)
{
    // Each worker's certificate program, one per exchange format.
    const std::string kv = mRoot.write("kv.sh", "#!/bin/sh\ncat >/dev/null\nprintf 'certificate=from worker 7\\n'\n");
    // This script puts the request it read into its answer, so the test can see that the body came
    // through service and worker unchanged.
    const std::string json = mRoot.write("json.sh", "#!/bin/sh\nread request\n"
                                                    "printf '{\"getCertificate\":{\"asked\":%s}}' \"$request\"\n");
    // The scripts are run as programs and so need the execute bit.
    chmod(kv.c_str(), 0755);
    chmod(json.c_str(), 0755);
    const std::string kvConfig = mRoot.write("kv.ini", "[CertificateProvider]\nprogram=" + kv + "\nformat=kv\n");
    const std::string jsonConfig =
        mRoot.write("json.ini", "[CertificateProvider]\nprogram=" + json + "\nformat=json\n");
    std::unique_ptr<Harvox3> service, seven, eight;
    // The nonce's marker may stand inside a longer title and among other windows. Each worker has
    // a titles file of its own, so each nonce matches in one worker only.
    startWorker(&seven, 7, "plugin=" + kvConfig, mRoot.write("titles7", "Editor\nSign :hx:page-nonce-7: - Browser\n"));
    startWorker(&eight, 8, "plugin=" + jsonConfig, mRoot.write("titles8", "Sign :hx:page-nonce-8:\n"));
    // Without this key the service could choose the session by the connection's owner; with it
    // only the nonce decides.
    const unsigned port = startService(&service, "ignore-tcp-owner=1");

    const std::string request = R"({"action":"getCertificate","n":5})";
    // Every request has a connection of its own, so the choice of a worker is made afresh. The
    // script's line "certificate=from worker 7" comes back as a JSON member.
    EXPECT_EQ(bodyOf(StreamClient(port).exchange("/capture/plugin", request, "X-Window-Nonce: page-nonce-7\r\n")),
              R"({"getCertificate":{"certificate":"from worker 7"}})");
    EXPECT_EQ(bodyOf(StreamClient(port).exchange("/capture/plugin", request, "X-Window-Nonce: page-nonce-8\r\n")),
              R"({"getCertificate":{"asked":{"action":"getCertificate","n":5}}})");
    EXPECT_EQ(bodyOf(StreamClient(port).exchange("/capture/plugin", request, "X-Window-Nonce: other-nonce\r\n")),
              R"({"error":{"code":10,"message":"no matching windows found"}})");
    // A missing nonce is a different error (9) from a nonce that no window shows (10).
    EXPECT_EQ(bodyOf(StreamClient(port).exchange("/capture/plugin", request)),
              R"({"error":{"code":9,"message":"need window nonce"}})");
    // Only pipe clients may probe a worker; over TCP the service refuses.
    EXPECT_EQ(bodyOf(StreamClient(port).exchange("/capture/internal", R"({"action":"findWindows","nonce":"page-nonce-7"})",
                                     "X-Window-Nonce: page-nonce-7\r\n")),
              R"({"error":{"code":1,"message":"access denied"}})");
}

TEST_F(RoutingProcessesTest, KilledWorkerGivesError6AndTheServiceGoesOn)
{
    std::unique_ptr<Harvox3> service, worker;
    startWorker(&worker, 7, "");
    const unsigned port = startService(&service, "forward=7");
    EXPECT_EQ(bodyOf(StreamClient(port).exchange("/capture/start", "{}")), R"({"start":{"version":[1,0]}})");
    worker->kill();
    // The second round shows that one failed connection to the worker does not spoil the next.
    for (int i = 0; i < 2; ++i) {
        StreamClient page(port);
        EXPECT_EQ(bodyOf(page.exchange("/capture/start", "{}")),
                  "{\"error\":{\"code\":6,\"message\":\"worker 7 not reachable\"}}\r\n");
    }
    EXPECT_TRUE(service->running());
    // A new worker is found again.
    startWorker(&worker, 7, "");
    // The same service process reaches the new worker, without a restart of its own.
    EXPECT_EQ(bodyOf(StreamClient(port).exchange("/capture/start", "{}")), R"({"start":{"version":[1,0]}})");
}

// A "/capture" body of a session encrypted in the dummy mode with the
// encoding "Base16": the placeholder IV, then the text, in hex digits.
std::string dummyBase16(const std::string& text)
{
    std::string hex;
    // Sixteen characters go ahead of the text, so the result has 32 digits before the text's own.
    // unsigned char keeps bytes above 127 from becoming negative indexes.
    for (const unsigned char c : "QXQXQXQXQXQXQXQX" + text) {
        static const char digits[] = "0123456789abcdef";
        // High half first: '{' is 0x7b and becomes "7b".
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST_F(RoutingProcessesTest, WorkerKilledMidStreamLeavesThePageAWholeStreamWhereItIsPlain)
{
    const struct {
        const char* name;
        std::string start;
        std::string capture;
        // Decides what the page may expect after the kill: a complete stream with one final event,
        // or a cut one without any.
        bool plain;
    } cases[] = {
        {"json", "{}", R"({"action":"capture","sampleFormat":"json"})", true},
        {"binary", "{}", R"({"action":"capture","sampleFormat":"binary"})", true},
        // The relay cannot write into an encrypted stream: it cuts it.
        {"encrypted", R"({"encrypt":"dummy","encode":"Base16"})",
         dummyBase16(R"({"action":"capture","sampleFormat":"json"})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Harvox3> service, worker;
        // Far more samples than are read before the kill, so the stream cannot end by itself
        // first.
        startWorker(&worker, 7, "samples=99999");
        const unsigned port = startService(&service, "forward=7");
        StreamClient page(port);
        ASSERT_NE(page.exchange("/capture/start", c.start).find(" 200 "), std::string::npos);
        // Once the session is encrypted, each "/capture" body has to be encoded, select included;
        // the start request goes in clear text.
        ASSERT_NE(page.exchange("/capture", c.plain ? R"({"action":"select","dev":0})"
                                                    : dummyBase16(R"({"action":"select","dev":0})"))
                      .find(" 200 "),
                  std::string::npos);
        ASSERT_TRUE(page.sendPost("/capture", c.capture));
        // The kill comes at the sixth chunk, when records have already passed the relay and it
        // knows the stream's form.
        const ChunkedStream stream = page.readStream([&](size_t index, const std::string&) {
            if (index == 5)
                worker->kill();
        });
        // With fewer chunks the worker would not have been killed at all, and the checks below
        // would mean nothing.
        ASSERT_GT(stream.chunks.size(), 5u);
        EXPECT_EQ(stream.complete, c.plain);
        size_t finalEvents = 0;
        // Adds 1 for each chunk that holds a final event, so a second one from the relay would be
        // noticed.
        for (const std::string& chunk : stream.chunks)
            finalEvents += chunk.find("{\"done\":") != std::string::npos;
        EXPECT_EQ(finalEvents, c.plain ? 1u : 0u);
        if (c.plain) {
            // The binary stream too ends with this JSON event, written by the relay in the
            // worker's place.
            EXPECT_EQ(chunkText(stream.chunks.back()), R"({"done":{"error":"cannot read response body from worker"}})");
        }
        EXPECT_TRUE(service->running());
    }
}

}  // namespace
