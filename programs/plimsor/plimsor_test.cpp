// Plimsor run as a program: its command line, its three ways of serving and
// its one-shot functions.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "connector/config/config_keys.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/dh_client.h"
#include "connector/testing/free_port.h"
#include "programs/testing/capture_stop.h"
#include "programs/testing/program_runner.h"

namespace {

using namespace harvox::testing;

// A separate copy of the program's text, compared as a whole, so any change to the usage must be
// made here too.
const char kUsage[] =
    "Usage: Plimsor [-m[CONFIG]] [-c CONFIG] [-s STOP] [-v] -p PORT\n"
    "       Plimsor [-m[CONFIG]] [-c CONFIG] [-s STOP] [-v] -np NAMED_PIPE_PATH\n"
    "       Plimsor [-m[CONFIG]] [-c CONFIG] -f FILE...\n"
    "       Plimsor -peo FILE\n"
    "       Plimsor -j2x FILE\n"
    "       Plimsor -x2j [-c] FILE\n"
    "       Plimsor -version\n";

// The complete body of the answer to an unencrypted start; some tests use its length to check that
// nothing follows it.
const char kStarted[] = "{\"start\":{\"version\":[1,0]}}";

std::string fixture(const char* name)
{
    return std::string(PLIMSOR_TESTDATA) + "/" + name;
}

Outcome run(const std::vector<std::string>& arguments, const TempRoot& root)
{
    return runProgram(PLIMSOR_PROGRAM, arguments, root);
}

// The temporary stream is closed at the end of its statement, so the file is complete before a
// program reads it. Binary mode keeps "\r\n" as given. A second call with the same name replaces
// the file.
std::string writeFile(const TempRoot& root, const std::string& name, const std::string& text)
{
    const std::string path = root.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Works only for text without a single quote, which would end the quoting.
std::string shellQuoted(const std::string& text)
{
    return "'" + text + "'";
}

TEST(Plimsor, UsageForEveryCommandLineError)
{
    TempRoot root;
    // Covers a missing or doubled way of serving, surplus and missing arguments, numbers out of
    // range or with trailing text, and options the one-shot functions do not take.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"-x"},
        {"-help"},
        {"-m"},                                // no way of serving
        {"-p", "1", "-np", "a"},
        {"-p", "1", "-f", "a"},
        {"-p", "1", "extra"},
        {"-s", "100000", "-p", "1"},
        {"-s", "-1", "-p", "1"},
        {"-s", "5x", "-p", "1"},
        {"-p", "1", "-s"},
        {"-m", "-p", "99999"},                 // would wrap to another port
        {"-m", "-p", "65536"},
        {"-m", "-p", "0"},
        {"-m", "-p", "abc"},
        {"-c"},
        {"-x2j", "-cx", "f"},
        {"-x2j", "-c", "-d", "f"},
        {"-x2j"},
        {"-peo", "/nonexistent/F", "extra"},   // before the file is read
        {"-j2x"},
    };
    for (const auto& line : lines) {
        const Outcome outcome = run(line, root);
        // Only names the case in a failure message: its first two arguments at most.
        const std::string shown = line.empty() ? "(none)" : line[0] + (line.size() > 1 ? " " + line[1] : "");
        EXPECT_EQ(1, outcome.exitCode) << shown;
        EXPECT_EQ(kUsage, outcome.err) << shown;
        EXPECT_EQ("", outcome.out) << shown;
    }
}

TEST(Plimsor, VersionLineAndHelp)
{
    TempRoot root;
    for (const char* option : {"-version", "--version"}) {
        const Outcome outcome = run({option}, root);
        EXPECT_EQ(0, outcome.exitCode) << option;
        EXPECT_EQ("Harvox3 3.0.2.14\n", outcome.out) << option;
        EXPECT_EQ("", outcome.err) << option;
    }
    for (const char* option : {"-h", "--help"}) {
        const Outcome outcome = run({option}, root);
        EXPECT_EQ(0, outcome.exitCode) << option;
        EXPECT_EQ("", outcome.err) << option;
        // The usage, then what every option does, and the keys of -c and -m.
        EXPECT_EQ(0u, outcome.out.find(kUsage)) << outcome.out;
        // The line break and two spaces before each name, and the space after it, make sure that
        // the option has a row of its own and is not merely mentioned in the text.
        for (const char* listed : {"-m[CONFIG]", "-c CONFIG", "-s STOP", "-v", "-p PORT", "-np PATH", "-f FILE...",
                                   "-peo FILE", "-j2x FILE", "-x2j [-c] FILE", "-version, --version", "-h, --help"})
            EXPECT_NE(std::string::npos, outcome.out.find("\n  " + std::string(listed) + " ")) << listed;
        // One search for the joined text also checks the order: the server keys, the heading, then
        // the mock keys, with nothing in between.
        EXPECT_NE(std::string::npos,
                  outcome.out.find("Server keys:\n" + configKeyLines(KeyGroup::kServer) + "\nMock-device keys:\n" +
                                   configKeyLines(KeyGroup::kMock)))
            << outcome.out;
    }
}

TEST(Plimsor, TcpServerStopsAfterItsStopTime)
{
    TempRoot root;
    // A stop time of 0 stops the server before or right after it starts.
    Outcome outcome = run({"-m", "-s", "0", "-p", std::to_string(freePort())}, root);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;

    const std::string port = std::to_string(freePort());
    // Taken before the program starts, and so before its stop timer does. The measured time
    // therefore includes the start and cannot fall below the 15 seconds unless the server stopped
    // early.
    const auto started = std::chrono::steady_clock::now();
    // A stop time that a loaded machine's start and two requests fit in.
    Program program(PLIMSOR_PROGRAM, {"-msamples=2", "-s", "15", "-p", port}, root.environment());
    const std::string url = "http://127.0.0.1:" + port;
    // The first request also waits for the server to come up, so the plain curl call after it
    // needs no waiting.
    EXPECT_EQ(kStarted, curlWhenReady({"-d", "{}", url + "/capture/start"}));
    EXPECT_NE(std::string::npos, curl({"-d", "{\"action\":\"select\",\"dev\":0}", url + "/capture"})
                                     .find("\"deviceName\":\"MockDevice\""));
    outcome = program.finish(60);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The clients that closed their connections normally are no errors.
    EXPECT_EQ("", outcome.err);
}

// As the service does: the capture ends with "stopped" and its stream, and
// the program with exit code 0.
TEST(Plimsor, SigintAndSigtermEndACaptureWithStoppedAndTheProgram)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        TempRoot root;
        const std::string port = std::to_string(freePort());
        // No stop time is given, so only the signal can end the server. 10000 samples at a rate of
        // 50 are 200 seconds' worth of data, far more than the signal after the third chunk waits
        // for.
        Program program(PLIMSOR_PROGRAM, {"-msamples=10000;sampleRate=50", "-p", port}, root.environment());
        // An answered request shows that the server is listening before StreamClient connects.
        EXPECT_EQ(kStarted, curlWhenReady({"-d", "{}", "http://127.0.0.1:" + port + "/capture/start"}));
        StreamClient page(static_cast<unsigned>(std::stoul(port)));
        // A failed ASSERT inside this helper leaves only the helper, so the program is still
        // waited for below.
        captureEndsWithStopped(page, [&] { program.interrupt(signal); });
        const Outcome outcome = program.finish(30);
        EXPECT_EQ(0, outcome.exitCode) << signal;
        EXPECT_EQ("", outcome.err) << signal;
    }
}

TEST(Plimsor, ServerKeysAndAPortInUse)
{
    TempRoot root;
    // The keys are checked before a server is created, so port 1 is never opened and the message
    // is about the key alone.
    Outcome outcome = run({"-m", "-c", "timeout=abc", "-p", "1"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ("invalid value for \"timeout\": \"abc\"\n", outcome.err);

    unsigned port = 0;
    const int fd = bindLoopbackPort(&port);
    ASSERT_GE(fd, 0);
    // The socket has to listen, not just be bound: Linux lets two sockets bind the same port when
    // both set SO_REUSEADDR and neither listens.
    ASSERT_EQ(0, listen(fd, 1));
    outcome = run({"-m", "-p", std::to_string(port)}, root);
    // Closed only after the program has ended, so the port is taken during its whole run.
    close(fd);
    EXPECT_EQ(2, outcome.exitCode);
    // One line that says why; the lines of the failing calls go to the debug
    // output.
    EXPECT_EQ("port " + std::to_string(port) + ": address already in use\n", outcome.err);
}

TEST(Plimsor, PipeServerAnswersOnThePlatformsPipe)
{
    TempRoot root;
    // A stop time that a loaded machine's start and two requests fit in.
    Program program(PLIMSOR_PROGRAM, {"-m", "-s", "15", "-np", "\\\\.\\pipe\\Plimsor\\Test"}, root.environment());
    // The pipe is a Unix socket below the test's root. Its file name is the pipe's name in lower
    // case with the backslash written as %5c, so "Plimsor\Test" becomes "plimsor%5ctest".
    const std::string pipe = root.path() + "/pipe/plimsor%5ctest";
    // curl needs a host in the URL, but "l" is never looked up, as --unix-socket decides where to
    // connect.
    EXPECT_EQ(kStarted, curlWhenReady({"--unix-socket", pipe, "-d", "{}", "http://l/capture/start"}));
    // A client whose end of the data is there when the server reads on.
    StreamClient client(pipe);
    // The writing side is closed before the answer is read, so the server meets the end of the
    // data while it still has to answer this request.
    ASSERT_TRUE(client.sendPost("/capture/stop", "{}"));
    client.endWriting();
    EXPECT_EQ("{}", client.readPlain());
    const Outcome outcome = program.finish(60);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    // The clients that closed their pipe connections normally are no errors.
    EXPECT_EQ("", outcome.err);
}

TEST(Plimsor, FilesModeAnswersEachRequestFile)
{
    TempRoot root;
    // Must match what serveFiles prints between two answers, including both line breaks.
    const std::string separator = "\n" + std::string(57, '-') + "\n";
    Outcome outcome =
        run({"-m", "-f", fixture("start.http"), fixture("enumerate.http"), fixture("stop.http")}, root);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    std::vector<std::string> responses;
    // Cuts the output at each separator. For the last piece next is npos, and npos - at is at
    // least the length that is left, so substr takes everything to the end.
    for (size_t at = 0;;) {
        const size_t next = outcome.out.find(separator, at);
        responses.push_back(outcome.out.substr(at, next - at));
        if (next == std::string::npos)
            break;
        at = next + separator.size();
    }
    // Three files have two separators between them, which makes three pieces.
    ASSERT_EQ(3u, responses.size()) << outcome.out;
    for (const std::string& response : responses)
        EXPECT_EQ(0u, response.find("HTTP/1.1 200")) << response;
    EXPECT_NE(std::string::npos, responses[0].find(kStarted));
    EXPECT_NE(std::string::npos, responses[1].find("\"enumerate\":[{\"dev\":0"));

    // One file, no separator.
    outcome = run({"-m", "-f", fixture("start.http")}, root);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    EXPECT_EQ(0u, outcome.out.find("HTTP/1.1 200"));
    // Found exactly its own length before the end, the body is the last thing written, so no
    // separator follows it.
    EXPECT_EQ(outcome.out.size() - strlen(kStarted), outcome.out.find(kStarted));

    // A later "-v" is a file name; it cannot be opened, after the earlier
    // answer and its separator.
    outcome = run({"-m", "-f", fixture("start.http"), "-v"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    // Counted from the end, the output is the answer's body and then one separator, with nothing
    // for the file that failed.
    EXPECT_EQ(outcome.out.size() - strlen(kStarted) - separator.size(), outcome.out.find(kStarted));
    EXPECT_EQ(outcome.out.size() - separator.size(), outcome.out.find(separator));
    EXPECT_EQ("-v: No such file or directory\n", outcome.err);
}

// The bytes of a line "label: xx xx ...", or "" when the text has no such line.
std::string hexLine(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label + ":");
    // A label in the middle of a line does not count. Only its first occurrence is looked at, so a
    // later line that begins with the label would not be found after such a match.
    if (at == std::string::npos || (at != 0 && text[at - 1] != '\n'))
        return "";
    std::string bytes;
    // Each byte takes three characters, a space and two hex digits: " 0a ff" gives two bytes. The
    // loop starts just behind the colon and ends at the first character that is not a space,
    // normally the line break.
    for (size_t i = at + label.size() + 1; i + 2 < text.size() && text[i] == ' '; i += 3)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    return bytes;
}

// "-v" shows the key material of an encrypted start, for tests of pages.
TEST(Plimsor, VerbosePrintsTheKeyAgreement)
{
    TempRoot root;
    const DhClient page;
    const std::string body = page.startBody("Base64");
    // The length is computed because the body is built at run time.
    const std::string request = writeFile(root, "start.http",
                                          "POST /capture/start HTTP/1.1\r\nContent-Type: application/json\r\n"
                                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    Outcome outcome = run({"-m", "-v", "-f", request}, root);
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    const std::string head = "{\"start\":{\"version\":[1,0],\"B\":\"";
    const size_t answer = outcome.out.find(head);
    ASSERT_NE(std::string::npos, answer);
    // The server's value lies between the end of head and the next quotation mark; its length is
    // that mark's position minus the start of the answer and the length of head.
    const std::string serverValue =
        outcome.out.substr(answer + head.size(), outcome.out.find('"', answer + head.size()) - answer - head.size());
    // The client computes the secret from its own side and the server's value, so equality shows
    // that the printed line is the one really agreed on. Comparing inside EXPECT_TRUE keeps the
    // raw bytes out of a failure message.
    EXPECT_TRUE(hexLine(outcome.out, "secret") == page.secret(serverValue)) << "the secret line is not the secret";
    // Both session keys are 32 bytes, that is 64 hex digits in the output. An absent line would
    // give a size of 0.
    EXPECT_EQ(32u, hexLine(outcome.out, "server to client key").size());
    EXPECT_EQ(32u, hexLine(outcome.out, "client to server key").size());

    // The same request without "-v" is the counter-check: the output begins with the response
    // itself and has no key line.
    outcome = run({"-m", "-f", request}, root);
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    EXPECT_EQ(0u, outcome.out.find("HTTP/1.1 200"));
    EXPECT_EQ(std::string::npos, outcome.out.find("key:"));
}

TEST(Plimsor, PadEntryOptionsCheck)
{
    TempRoot root;
    for (const char* name : {"peo_empty_image.xml", "peo_image_crlf.xml"}) {
        const Outcome outcome = run({"-peo", fixture(name)}, root);
        EXPECT_EQ(0, outcome.exitCode) << name << ": " << outcome.err;
    }
    // "-c" may come more than once.
    Outcome outcome = run({"-x2j", "-c", "-c", fixture("peo_empty_image.xml")}, root);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    EXPECT_EQ(0u, outcome.out.find("{\"PadEntryOptions\":[{\"Dialog\":[{\"EmptyImage\":")) << outcome.out;

    // This document is valid XML, as the round trip below converts it, but it is no
    // PadEntryOptions document, so the failure comes from the check of its content.
    outcome = run({"-peo", fixture("escapes.xml")}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ(0u, outcome.err.find("cannot parse PadEntryOptions: ")) << outcome.err;
    // The message comes from perror in readFile, hence the path followed by the system's text.
    outcome = run({"-peo", root.path() + "/missing.xml"}, root);
    EXPECT_EQ(2, outcome.exitCode);
    EXPECT_EQ(root.path() + "/missing.xml: No such file or directory\n", outcome.err);
}

// XML to JSON, back to XML (well-formed for xmllint) and to JSON again gives
// the first JSON.
TEST(Plimsor, XmlToJsonToXmlRoundTrip)
{
    TempRoot root;
    for (const char* name : {"peo_empty_image.xml", "peo_image_crlf.xml", "escapes.xml"}) {
        const Outcome first = run({"-x2j", fixture(name)}, root);
        ASSERT_EQ(0, first.exitCode) << name << ": " << first.err;
        // Each step's standard output becomes the input file of the next, so the files also hold
        // exactly what the program wrote.
        const std::string json = writeFile(root, "first.json", first.out);
        const Outcome xml = run({"-j2x", json}, root);
        ASSERT_EQ(0, xml.exitCode) << name << ": " << xml.err;
        const std::string xmlPath = writeFile(root, "again.xml", xml.out);
        // xmllint prints nothing for a well-formed document, so the exit status is the whole
        // output. Any complaint comes in front of it through 2>&1 and fails the comparison.
        EXPECT_EQ("0", commandOutput("xmllint --noout " + shellQuoted(xmlPath) + " 2>&1; printf $?")) << xml.out;
        const Outcome second = run({"-x2j", xmlPath}, root);
        ASSERT_EQ(0, second.exitCode) << name << ": " << second.err;
        const std::string again = writeFile(root, "second.json", second.out);
        // Compares the parsed values, so differences in white space or in the order of object keys
        // do not matter.
        EXPECT_EQ("True\n", commandOutput("/usr/bin/python3 -c 'import json,sys; "
                                        "print(json.load(open(sys.argv[1])) == json.load(open(sys.argv[2])))' " +
                                        shellQuoted(json) + " " + shellQuoted(again)))
            << name << "\n" << first.out << "\n" << second.out;
    }
}

TEST(Plimsor, ConversionErrors)
{
    TempRoot root;
    // The output must match out exactly, while err is only the beginning of the message. The first
    // case fails inside a nested array, after two elements have been opened, so part of the XML is
    // already written; the second fails at its first name, before any output.
    const struct {
        std::string option;
        std::string text;
        std::string out;
        std::string err;
    } cases[] = {
        {"-j2x", R"({"a":[{"b":[1]}]})", "<a>\n  <b>", "string or object structure expected\n"},
        {"-j2x", R"({"a b":[]})", "", "invalid XML name\n"},
        {"-j2x", R"({"a":[]} x)", "", ""},
        {"-x2j", "<a><b></a>", "", "error "},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run({c.option, writeFile(root, "input", c.text)}, root);
        EXPECT_EQ(2, outcome.exitCode) << c.text;
        EXPECT_EQ(c.out, outcome.out) << c.text;
        EXPECT_EQ(0u, outcome.err.find(c.err)) << c.text << ": " << outcome.err;
        // The prefix check alone would accept a silent failure, so a message is demanded
        // separately.
        EXPECT_NE("", outcome.err) << c.text;
    }
}

// Output that never reaches standard output is an error, not a success.
TEST(Plimsor, LostStandardOutputFailsTheConversion)
{
    TempRoot root;
    const std::string json = writeFile(root, "in.json", R"({"a":["text"]})");
    const std::string plimsor = shellQuoted(PLIMSOR_PROGRAM);
    // The order of the redirections matters: standard error is first joined to the captured
    // output, and only then does standard output go to /dev/full, where every write fails for lack
    // of space. The other way round the message would be lost there too. The final 2 is the exit
    // code.
    EXPECT_EQ("FileOutputStream::flush(): No space left on device\n2",
              commandOutput(plimsor + " -j2x " + shellQuoted(json) + " 2>&1 >/dev/full; printf $?"));
    EXPECT_EQ("FileOutputStream::flush(): No space left on device\n2",
              commandOutput(plimsor + " -x2j " + shellQuoted(fixture("escapes.xml")) +
                            " 2>&1 >/dev/full; printf $?"));
    // A pipe whose reader has gone.
    EXPECT_EQ("FileOutputStream::flush(): Broken pipe\n2",
              commandOutput("/usr/bin/python3 -c 'import os,subprocess,sys; r,w=os.pipe(); os.close(r); "
                            "p=subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE); "
                            "sys.stdout.write(p.stderr.decode()+str(p.returncode))' " +
                            plimsor + " -j2x " + shellQuoted(json)));
}

}  // namespace
