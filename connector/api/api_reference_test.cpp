// The API reference (docs/api.md) against the service: its table of error
// codes against the codes of the code; every example in it, in the order of
// the file, against capture servers with mock devices started as its shell
// lines say; and its JavaScript functions, run by Node.js as a page would.
#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connector/common/api_error.h"
#include "connector/config/command_line_config.h"
#include "connector/testing/child_program.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/pipe_worker.h"
#include "connector/testing/test_client.h"
#include "platform/testing/temporary_folder.h"

namespace {

// A file that cannot be opened gives an empty text, not an error; the tests notice it by the codes
// or examples then missing.
std::string readFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Empty lines are kept, but a line end at the very end adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// Joins the lines from up to, but not including, to; an empty range gives an empty text.
std::string join(const std::vector<std::string>& lines, size_t from, size_t to, const char* separator)
{
    std::string text;
    for (size_t i = from; i < to; ++i)
        text += (i > from ? separator : "") + lines[i];
    return text;
}

// A fenced block: the word after the opening fence, its lines, and the line
// of the file where it begins (for messages).
struct Block {
    // "sh" and "http" blocks are run by the test; blocks with another word are passed over.
    std::string info;
    std::vector<std::string> lines;
    size_t line;
};

// The inner loop stops on the closing fence and the outer one steps over it, so that it is not
// taken for the opening of another block. A block without a closing fence reaches to the end of
// the file.
std::vector<Block> fencedBlocks(const std::vector<std::string>& lines)
{
    std::vector<Block> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, 3, "```") != 0)
            continue;
        Block block{lines[i].substr(3), {}, i + 1};
        for (++i; i < lines.size() && lines[i] != "```"; ++i)
            block.lines.push_back(lines[i]);
        blocks.push_back(block);
    }
    return blocks;
}

bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The size is checked first, as the start position would wrap around for a text shorter than the
// end sought.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The digits at the start of the text; npos when there are none.
size_t leadingNumber(const std::string& text, int base = 10)
{
    size_t length = 0;
    while (length < text.size() && (base == 16 ? std::isxdigit(static_cast<unsigned char>(text[length]))
                                               : std::isdigit(static_cast<unsigned char>(text[length]))))
        ++length;
    // Only the digits counted are handed to stoul, which by itself would also accept leading white
    // space or a sign. In base 16, "00000a{" gives 10.
    return length == 0 ? std::string::npos : std::stoul(text.substr(0, length), nullptr, base);
}

using CodeNames = std::map<int, std::set<std::string>>;

// The names of the header's codes, by value: its lines "kName = N,".
CodeNames headerCodes(const std::string& header)
{
    // Several names may share one value, hence a set for each: "kBadRequest = 1," adds kBadRequest
    // to the set of 1. The comma is required, so an enumerator written without one is not seen.
    CodeNames codes;
    for (std::string line : splitLines(header)) {
        line.erase(0, line.find_first_not_of(' '));
        const size_t equals = line.find(" = ");
        if (startsWith(line, "k") && equals != std::string::npos && endsWith(line, ","))
            codes[static_cast<int>(leadingNumber(line.substr(equals + 3)))].insert(line.substr(0, equals));
    }
    return codes;
}

// The rows "| N | ... |" of the table under "## Error codes": the code and
// the names in backquotes of its second column.
CodeNames documentedCodes(const std::vector<std::string>& lines)
{
    CodeNames codes;
    bool inSection = false;
    for (const std::string& line : lines) {
        // The section ends at the next heading of the same level; a "### " heading inside it does
        // not match and leaves it open.
        if (startsWith(line, "## "))
            inSection = line == "## Error codes";
        // A row's number begins after "| ". The start is limited to the line's size because substr
        // throws when it lies beyond the end.
        const size_t code = leadingNumber(line.substr(std::min<size_t>(2, line.size())));
        if (!inSection || !startsWith(line, "| ") || code == std::string::npos)
            continue;
        // In "| 1 | `kBadRequest` |" the second bar is at 4, so the column begins at 5 and ends
        // before the next bar.
        const size_t second = line.find('|', 1) + 1;
        std::istringstream names(line.substr(second, line.find('|', second) - second));
        // The entry is made before any name is found, so a row that names nothing still shows up
        // as a difference from the header.
        std::set<std::string>& entry = codes[static_cast<int>(code)];
        std::string part;
        // Splitting at the backquotes gives parts that are by turns outside and inside them: "
        // `kA`, `kB` " yields " ", "kA", ", ", "kB" and " ", of which every second one is a name.
        for (bool quoted = false; std::getline(names, part, '`'); quoted = !quoted) {
            if (quoted)
                entry.insert(part);
        }
    }
    return codes;
}

// JSON text without the white space between its tokens.
std::string compactJson(const std::string& text)
{
    std::string compact;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            compact += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string and the blanks after it are kept.
            if (c == '\\' && i + 1 < text.size())
                compact += text[++i];
            else if (c == '"')
                inString = false;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            compact += c;
            inString = c == '"';
        }
    }
    return compact;
}

// Whether the text matches the expected text, in which "..." stands for any
// JSON string.
bool matchesJson(const std::string& expected, const std::string& actual)
{
    // Walks both texts at once, e in the expected one and a in the actual one. For example
    // {"B":"..."} matches {"B":"12ab"} but not {"B":12}, since the placeholder needs an opening
    // quote.
    size_t a = 0;
    for (size_t e = 0; e < expected.size(); ++e) {
        if (expected.compare(e, 5, "\"...\"") == 0 && a < actual.size() && actual[a] == '"') {
            for (++a; a < actual.size() && actual[a] != '"'; ++a) {
                if (actual[a] == '\\')
                    ++a;
            }
            // Steps past the closing quote. When the string has none, a ends beyond the size and
            // the text does not match.
            ++a;
            // The placeholder is five characters long; the loop's own step takes the fifth.
            e += 4;
        } else if (a >= actual.size() || actual[a++] != expected[e]) {
            return false;
        }
    }
    // Text left over after the expected end is a mismatch too.
    return a == actual.size();
}

// A body as the example gives it: JSON is compared without its layout,
// anything else as text.
bool matchesBody(const std::string& expected, std::string actual)
{
    // Only the expected text is compacted, so a JSON answer must come without white space between
    // its tokens.
    if (!expected.empty() && expected[0] == '{')
        return matchesJson(compactJson(expected), actual);
    // The lines of an example are joined without a final line end, so those ending the actual body
    // are dropped before comparing.
    while (!actual.empty() && (actual.back() == '\n' || actual.back() == '\r'))
        actual.pop_back();
    return expected == actual;
}

// "Name: value".
bool isFieldLine(const std::string& line)
{
    // Tells header fields from the start of a body: "Content-Length: 2" is a field, while {"a": 1}
    // is not, as it does not begin with a letter.
    const size_t colon = line.find(": ");
    if (line.empty() || !std::isalpha(static_cast<unsigned char>(line[0])) || colon == std::string::npos)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        if (!std::isalnum(static_cast<unsigned char>(line[i])) && line[i] != '-')
            return false;
    }
    return true;
}

// A request as the reference shows it; text() adds the Host field, and the Content-Length of a
// POST, so the examples need not write them.
struct Request {
    std::string method;
    std::string path;
    std::string version = "HTTP/1.1";
    std::vector<std::string> fields;
    std::string body;

    std::string text() const
    {
        std::string head = method + " " + path + " " + version + "\r\nHost: 127.0.0.1\r\n";
        for (const std::string& field : fields)
            head += field + "\r\n";
        // Sent for an empty body as well, with length 0.
        if (method == "POST")
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return head + "\r\n" + body;
    }
};

// "METHOD PATH" and what follows it on the line.
Request requestLine(const std::string& line, std::string* rest)
{
    Request request;
    std::istringstream words(line);
    words >> request.method >> request.path;
    // When nothing follows the path, *rest may be left untouched, so callers pass an empty string.
    std::getline(words >> std::ws, *rest);
    return request;
}

// One record of a stream, or a request of another connection between two.
struct StreamStep {
    // The first three are records of the stream itself, each compared with one chunk; a request
    // step is no record and uses up no chunk.
    enum Kind { blanks, json, bytes, request } kind;
    std::string prefix;  // the six digits of a record
    std::string data;    // blanks or bytes as they come, the JSON as shown
    Request other;       // a request of another connection
    std::string otherStatus;
    std::string otherBody;
};

// For a stream the answer is in steps and body stays empty; otherwise it is in body and steps
// stays empty.
struct Example {
    Request request;
    std::string statusLine;
    std::vector<std::string> fields;
    bool stream = false;
    std::string body;
    std::vector<StreamStep> steps;
};

// "<N blanks>", a record "XXXXXX" and data, or ">> " a request and, on the
// next line, "<< " its status and answer.
bool parseStreamStep(const std::string& line, const std::string& next, StreamStep* step)
{
    // "<3 blanks>" stands for a record of three spaces, which has no six-digit prefix.
    if (startsWith(line, "<") && endsWith(line, " blanks>")) {
        step->kind = StreamStep::blanks;
        step->data.assign(leadingNumber(line.substr(1)), ' ');
        return true;
    }
    if (startsWith(line, ">> ")) {
        step->kind = StreamStep::request;
        std::string body;
        step->other = requestLine(line.substr(3), &body);
        step->other.body = body;
        // The status ends where the JSON answer begins: "<< 200 OK {}" gives "HTTP/1.1 200 OK" and
        // "{}". A request line whose next line is not such an answer makes the whole example
        // unreadable.
        const size_t answer = next.find(" {");
        if (!startsWith(next, "<< ") || answer == std::string::npos)
            return false;
        step->otherStatus = "HTTP/1.1 " + next.substr(3, answer - 3);
        step->otherBody = next.substr(answer + 1);
        return true;
    }
    // The first character that is no lower-case hex digit must be at position 6, so the prefix has
    // exactly six digits. The size check makes sure that there is data after it.
    if (line.size() < 7 || leadingNumber(line, 16) == std::string::npos ||
        line.find_first_not_of("0123456789abcdef") != 6)
        return false;
    step->prefix = line.substr(0, 6);
    const std::string data = line.substr(6);
    // A space after the prefix marks bytes written as hex pairs; anything else is taken as JSON.
    if (data[0] != ' ') {
        step->kind = StreamStep::json;
        step->data = data;
        return true;
    }
    step->kind = StreamStep::bytes;
    // "000003 61 62 63" gives the three bytes "abc"; the prefix is kept apart and not counted in
    // data.
    std::istringstream pairs(data);
    std::string pair;
    while (pairs >> pair)
        step->data += static_cast<char>(std::stoul(pair, nullptr, 16));
    return true;
}

// The request, an empty line, the status line, fields, an optional empty
// line and the body.
bool parseExample(const std::vector<std::string>& lines, Example* example)
{
    // The first empty line divides the request from the answer, so a request body in the reference
    // cannot contain one.
    size_t at = 0;
    while (at < lines.size() && !lines[at].empty())
        ++at;
    if (at == 0 || at + 1 >= lines.size())
        return false;
    std::string rest;
    example->request = requestLine(lines[0], &rest);
    // A version after the path is sent as it is written.
    if (!rest.empty())
        example->request.version = rest;
    size_t bodyStart = 1;
    // The fields end at the first line that is not of the form "Name: value"; the rest up to the
    // empty line is the body.
    while (bodyStart < at && isFieldLine(lines[bodyStart]))
        example->request.fields.push_back(lines[bodyStart++]);
    example->request.body = join(lines, bodyStart, at, "\n");

    size_t i = at + 1;
    example->statusLine = lines[i++];
    for (; i < lines.size() && isFieldLine(lines[i]); ++i) {
        example->fields.push_back(lines[i]);
        // This one field decides whether the remaining lines are read as records or as a plain
        // body.
        example->stream = example->stream || lines[i] == "Transfer-Encoding: chunked";
    }
    if (i < lines.size() && lines[i].empty())
        ++i;
    if (!example->stream) {
        example->body = join(lines, i, lines.size(), "\n");
        return true;
    }
    for (; i < lines.size(); ++i) {
        StreamStep step;
        if (!parseStreamStep(lines[i], i + 1 < lines.size() ? lines[i + 1] : std::string(), &step))
            return false;
        // A request step has used the following line for its answer, which must not be parsed as a
        // step of its own.
        if (step.kind == StreamStep::request)
            ++i;
        example->steps.push_back(step);
    }
    return true;
}

// Each field must appear as a whole line. The line end put before the head lets its first line
// match too. Order is not checked, and fields that the example does not show are allowed.
void expectFields(const std::string& head, const std::vector<std::string>& fields)
{
    for (const std::string& field : fields)
        EXPECT_NE(("\r\n" + head).find("\r\n" + field + "\r\n"), std::string::npos) << field << " in\n" << head;
}

// The examples of the reference in their order, with the services that its
// shell lines start.
class ApiReferenceTest : public ::testing::Test {
protected:
    // Set before any program is started, so that the service and the worker find their pipes in
    // this test's own folder.
    ApiReferenceTest() { setenv("HARVOX_PIPE_DIR", mFolder.path().c_str(), 1); }
    ~ApiReferenceTest() override
    {
        // The programs end while the variable is still set and the folder still exists; the
        // members would otherwise be destroyed only after unsetenv.
        mService.reset();
        mWorker.reset();
        unsetenv("HARVOX_PIPE_DIR");
    }

    // Acts out the few shell forms the reference uses instead of running a shell: a file written
    // by cat, and a start of the program. Any other line fails the test, so that a new form cannot
    // go unnoticed.
    void runShell(const Block& block)
    {
        for (size_t i = 0; i < block.lines.size(); ++i) {
            const std::string& line = block.lines[i];
            const size_t quote = line.find(" '");
            if (startsWith(line, "cat > ") && endsWith(line, " <<'EOF'")) {
                std::string content;
                for (++i; i < block.lines.size() && block.lines[i] != "EOF"; ++i)
                    content += block.lines[i] + "\n";
                // Takes off the 6 characters of "cat > " and the 8 of " <<'EOF'". Only the last
                // part of the path is used in the test's folder, and mFiles remembers which file
                // stands for it.
                const std::string path = line.substr(6, line.size() - 6 - 8);
                mFiles[path] = mFolder.write(path.substr(path.rfind('/') + 1), content);
            } else if ((startsWith(line, "Harvox3 -server '") || startsWith(line, "Harvox3 -session '")) &&
                       endsWith(line, "'")) {
                // In "Harvox3 -server 'x'" the mode begins at 8 and ends before the blank at 15,
                // giving "-server"; the configuration is what lies between the quotes, here "x".
                startProgram(line.substr(8, quote - 8), line.substr(quote + 2, line.size() - quote - 3));
            } else {
                ADD_FAILURE() << "a shell line the test does not know: " << line;
            }
        }
    }

    void startProgram(const std::string& mode, std::string configuration)
    {
        // The configuration names files by their paths in the reference; these are replaced by the
        // paths of the files runShell has written.
        for (const auto& file : mFiles) {
            for (size_t at; (at = configuration.find(file.first)) != std::string::npos;)
                configuration.replace(at, file.first.size(), file.second);
        }
        std::string serverKeys, mockKeys, error;
        int port = 0;
        // The configuration goes through the parser of the command line, so an example that it
        // would refuse fails here. The port it gives is not used: requests go to the one
        // TestServer reports.
        ASSERT_TRUE(parseCommandLineConfiguration(configuration, &serverKeys, &mockKeys, &port, &error)) << error;
        if (mode == "-session") {
            // Only the worker is replaced; a service already running goes on.
            mWorker.reset(new PipeWorker(ownSession(), serverKeys, mockKeys));
            return;
        }
        // Keeps the examples from running on real devices, where their answers could not be
        // foretold.
        ASSERT_FALSE(mockKeys.empty()) << "the examples run with mock devices: " << configuration;
        // The old service and worker are gone before the new service is constructed; reset with
        // the new object alone would have both alive for a moment. A worker must therefore be
        // started after its service.
        mService.reset();
        mWorker.reset();
        mService.reset(new TestServer(serverKeys, mockKeys));
    }

    void runExample(const Example& example)
    {
        ASSERT_TRUE(mService) << "no service started before the first example";
        // Streams need their chunks one by one, with other requests sent in between, which a
        // single receive cannot do.
        if (example.stream)
            return runStream(example);
        TestClient page(mService->port());
        ASSERT_TRUE(page.send(example.request.text()));
        const HttpAnswer answer = page.receive();
        ASSERT_TRUE(answer.complete);
        EXPECT_EQ(answer.statusLine, example.statusLine);
        expectFields(answer.head, example.fields);
        EXPECT_TRUE(matchesBody(example.body, answer.body)) << "expected " << example.body << "\ngot " << answer.body;
    }

    // Reads the stream chunk by chunk; a request of another connection goes
    // out when the records before it have come.
    void runStream(const Example& example)
    {
        StreamClient page(mService->port());
        ASSERT_TRUE(page.sendPost(example.request.path, example.request.body));
        // The step expected next, moved on both by sendOthers for requests and by the chunk
        // callback for records.
        size_t next = 0;
        // Sends all requests that stand before the next record, each on a connection of its own,
        // and waits for each answer before reading on. A failed ASSERT in here leaves only this
        // lambda.
        auto sendOthers = [&] {
            for (; next < example.steps.size() && example.steps[next].kind == StreamStep::request; ++next) {
                const StreamStep& step = example.steps[next];
                TestClient other(mService->port());
                ASSERT_TRUE(other.send(step.other.text()));
                const HttpAnswer answer = other.receive();
                EXPECT_EQ(answer.statusLine, step.otherStatus);
                EXPECT_TRUE(matchesBody(step.otherBody, answer.body)) << answer.body;
            }
        };
        // For requests shown before the first record, as the callback below runs only when a chunk
        // has come.
        sendOthers();
        const ChunkedStream stream = page.readStream([&](size_t index, const std::string& chunk) {
            SCOPED_TRACE("record " + std::to_string(index + 1));
            // Checked before the step is read, as the stream may bring more records than the
            // example has.
            if (next >= example.steps.size()) {
                ADD_FAILURE() << "a record more: " << chunk;
                return;
            }
            const StreamStep& step = example.steps[next++];
            if (step.kind == StreamStep::blanks) {
                EXPECT_EQ(chunk, step.data);
            } else {
                // The six digits count the rest of the record.
                EXPECT_EQ(chunk.substr(0, 6), step.prefix) << chunk;
                // The prefix is hexadecimal: "00000a" must be followed by exactly 10 bytes. This
                // holds the shown prefix against the real length, not only against the example.
                EXPECT_EQ(std::stoul(chunk.substr(0, 6), nullptr, 16), chunk.size() - 6) << chunk;
                // Bytes must be equal one for one, while JSON may have "..." in the example for
                // strings that differ from run to run.
                if (step.kind == StreamStep::bytes)
                    EXPECT_EQ(chunk.substr(6), step.data);
                else
                    EXPECT_TRUE(matchesJson(step.data, chunkText(chunk))) << "expected " << step.data << "\ngot "
                                                                        << chunkText(chunk);
            }
            sendOthers();
        });
        EXPECT_TRUE(stream.complete) << "the stream did not end";
        // Fails when the stream ended early, leaving records or the requests behind them unused.
        EXPECT_EQ(next, example.steps.size()) << "records missing";
        // The head begins with the status line; it is cut off here and the fields after it are
        // checked separately.
        EXPECT_EQ(stream.head.substr(0, stream.head.find("\r\n")), example.statusLine);
        expectFields(stream.head.substr(stream.head.find("\r\n") + 2), example.fields);
    }

    // Declared first and so destroyed last, after the programs and files that use it.
    harvox::testing::TemporaryFolder mFolder{"api-reference"};
    std::map<std::string, std::string> mFiles;  // a path in the reference, the file written for it
    std::unique_ptr<PipeWorker> mWorker;
    std::unique_ptr<TestServer> mService;
};

// Reads the header as text, since the names of its constants are not available at run time, and
// compares the two maps whole: a code or name missing on either side fails.
TEST(ApiReferenceErrorTest, TableNamesEveryCodeOfTheCode)
{
    const CodeNames header = headerCodes(readFile(HARVOX_API_ERROR_HEADER));
    // The header as the compiler reads it.
    ASSERT_EQ(header.count(api_error::kBadRequest), 1u);
    EXPECT_EQ(header.at(api_error::kBadRequest), std::set<std::string>{"kBadRequest"});
    // Two names share this value, which shows that headerCodes gathers them in one set instead of
    // keeping one.
    EXPECT_EQ(header.at(api_error::kNotLoopback).count("kPluginFailed"), 1u);

    const CodeNames documented = documentedCodes(splitLines(readFile(HARVOX_API_REFERENCE)));
    EXPECT_EQ(documented, header);
}

// The blocks run in the order of the file because they build on each other: a shell block starts
// the service that the following examples talk to, and an example may depend on the session left
// by the one before.
TEST_F(ApiReferenceTest, EveryExampleAnswersAsShown)
{
    const std::vector<Block> blocks = fencedBlocks(splitLines(readFile(HARVOX_API_REFERENCE)));
    size_t examples = 0;
    for (const Block& block : blocks) {
        SCOPED_TRACE("docs/api.md line " + std::to_string(block.line));
        if (block.info == "sh") {
            runShell(block);
        } else if (block.info == "http") {
            Example example;
            ASSERT_TRUE(parseExample(block.lines, &example)) << "an example the test cannot read";
            runExample(example);
            ++examples;
        }
        // A failed ASSERT returns only from the helper it stands in. The test stops here, as later
        // examples would fail merely for lack of the state this one should have left.
        if (HasFatalFailure())
            return;
    }
    // Without this, a reference that could not be read or has no "http" block would pass.
    EXPECT_GT(examples, 0u);
}

// The script gets the path of the reference and the port of a running service with mock devices.
TEST(ApiReferenceScriptTest, PageFunctionsCaptureAndEncrypt)
{
    TestServer service("", "sampleRate=50");
    const ChildResult run = runChild({"/usr/bin/node", nodeScript("api_reference_snippets.js"),
                                      HARVOX_API_REFERENCE, std::to_string(service.port())},
                                     240);
    EXPECT_EQ(0, run.exitCode) << run.output;
    // The count is checked besides the exit code, so a run that tested fewer functions does not
    // pass either.
    EXPECT_NE(std::string::npos, run.output.find("4 passed, 0 failed")) << run.output;
}

}  // namespace
