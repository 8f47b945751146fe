// "getCertificate": the "kv" and "json" exchanges with the certificate
// program, and the checks of its answer.
#include "connector/api/certificate_plugin.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "connector/common/api_error.h"
#include "connector/common/json_text.h"
#include "connector/devices/mock_devices.h"
#include "platform/testing/temporary_folder.h"
#include "connector/testing/test_client.h"

namespace {

// Takes ownership of the tree that parseJsonText returns. Used inside a call, as in
// parse(text).get(), the temporary lives until the whole expression ends, so the pointer stays
// valid while the called function reads it.
std::unique_ptr<JsonValue> parse(const std::string& text)
{
    return std::unique_ptr<JsonValue>(parseJsonText(text.data(), text.size()));
}

TEST(KeyValueRequest, WritesOneLinePerMemberOrRefusesWhatLinesCannotCarry)
{
    std::string text;
    // One member of each scalar type. Lines keep the member order, and numbers, booleans and null
    // are written as in JSON but without quotes around strings.
    EXPECT_EQ(writeKeyValueRequest(parse(R"({"action":"getCertificate","n":5,"b":true,"z":null,"f":0.5})").get(),
                                   &text),
              nullptr);
    EXPECT_EQ(text, "action=getCertificate\nn=5\nb=true\nz=null\nf=0.5\n");
    // text still holds the five lines from above, so the empty result also shows that the function
    // replaces the old content instead of appending to it.
    EXPECT_EQ(writeKeyValueRequest(parse("{}").get(), &text), nullptr);
    EXPECT_EQ(text, "");

    const struct {
        const char* request;
        const char* message;
    } refused[] = {
        {"[]", "not a structure object"},
        {R"({"a":{"b":1}})", "unsupported type"},
        {R"({"a":[1]})", "unsupported type"},
        {R"({"a=b":1})", "funny characters in key"},
        {R"({"a\nb":1})", "funny characters in key"},
        {R"({"a":"line\r\nbreak"})", "funny characters in value"},
        {R"({"a":"nul\u0000byte"})", "funny characters in value"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.request);
        EXPECT_STREQ(writeKeyValueRequest(parse(c.request).get(), &text), c.message);
    }
    EXPECT_STREQ(writeKeyValueRequest(nullptr, &text), "not a structure object");
}

TEST(KeyValueReply, ReadsLinesIntoMembers)
{
    // The split is at the first '=', so "v=a=b" gives "v" the value "a=b", and a repeated key is
    // kept as a second member. Of the keys here, "code" alone becomes an integer and must fit 32
    // bits: -2147483648 passes, 2147483648 is one too many. A CR is dropped just before LF;
    // "a=b\r\rc=d" breaks that rule. An empty line counts as a line without '='.
    const struct {
        const char* reply;
        const char* members;  // the object as JSON text, or null on failure
        const char* message;
    } cases[] = {
        {"certificate=ABC\r\n", R"({"certificate":"ABC"})", nullptr},
        {"code=5\nmessage=denied\n", R"({"code":5,"message":"denied"})", nullptr},
        {"=empty key\nv=a=b\nv=\n", R"({"":"empty key","v":"a=b","v":""})", nullptr},
        {"", "{}", nullptr},
        {"code=-2147483648\n", R"({"code":-2147483648})", nullptr},
        {"code=5x\n", nullptr, "the value of \"code\" is not an integer"},
        {"code=\n", nullptr, "the value of \"code\" is not an integer"},
        {"code=2147483648\n", nullptr, "the value of \"code\" is not an integer"},
        {"code=99999999999\n", nullptr, "the value of \"code\" is not an integer"},
        {"a=b", nullptr, "missing LF"},
        {"a=b\r", nullptr, "missing LF"},
        {"a=b\r\rc=d\n", nullptr, "missing LF"},
        {"a=b\n\nc=d\n", nullptr, "missing '='"},
        {"no equals\n", nullptr, "missing '='"},
        {"a\n=b\n", nullptr, "missing '='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // The parser adds to the object it is given, so each case needs a fresh one.
        std::unique_ptr<JsonValue> object(JsonValue::newObject());
        const char* message = parseKeyValueReply(c.reply, object.get());
        if (c.members == nullptr) {
            // After a failure just the message is compared; what the object holds by then is left
            // open.
            EXPECT_STREQ(message, c.message);
        } else {
            EXPECT_EQ(message, nullptr);
            EXPECT_EQ(jsonToText(*object), c.members);
        }
    }
}

// The handler over a capture server whose "plugin" file names a script.
class GetCertificateTest : public ::testing::Test {
protected:
    GetCertificateTest() : mDevices(""), mServer(&mLogger, &mDevices, false) {}

    // The plugin configuration for a script with this body.
    void configure(const std::string& format, const std::string& body, const std::string& extra = "")
    {
        // Repeated calls write the same two file names, so the latest configure() decides what
        // ask() runs.
        const std::string program = mDir.write("plugin.sh", "#!/bin/sh\n" + body);
        // The script is started as a program, which needs the execute permission.
        chmod(program.c_str(), 0755);
        // extra comes last, so its lines still belong to the [CertificateProvider] section.
        mServer.config.plugin = mDir.write("plugin.ini", "[CertificateProvider]\nprogram=" + program +
                                                             "\nformat=" + format + "\n" + extra);
    }

    std::string ask(const std::string& request = R"({"action":"getCertificate","n":5,"b":true,"z":null})")
    {
        // The handler gets a context with a path and otherwise null or zero fields. The path is a
        // member of the fixture, so the pointer outlives the call.
        const RequestContext context{nullptr, nullptr, &mPath, 0, 0, nullptr};
        const std::unique_ptr<JsonValue> answer(handleGetCertificate(mServer, context, *parse(request)));
        return jsonToText(*answer);
    }

    std::string input() const
    {
        // The stream iterators keep blanks and line breaks, so the request is compared byte for
        // byte. If no script saved its input, the result is an empty string.
        std::ifstream file(mDir.path() + "/input");
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    static std::string error(const std::string& message)
    {
        // Built with makeError and jsonToText like the real answer, so quotes in a message are
        // escaped in the same way on both sides.
        return jsonToText(*std::unique_ptr<JsonValue>(makeError(api_error::kPluginFailed, message)));
    }

    // cat reads until the end of its input, so the script goes on to its answer when the handler
    // has closed the writing end.
    std::string saveInput() const { return "cat > " + mDir.path() + "/input\n"; }
    // A plugin reads its request before it answers: one that has ended
    // before the request is written fails with a broken pipe.
    static std::string skipInput() { return "cat > /dev/null\n"; }

    // The order of the members matters: mServer is given the addresses of mLogger and mDevices, so
    // it must be constructed after them and destroyed before them.
    harvox::testing::TemporaryFolder mDir{"connector-test"};
    TestLogger mLogger;
    MockDevices mDevices;
    CaptureServer::Impl mServer;
    const std::string mPath = "/capture/plugin";
};

TEST_F(GetCertificateTest, MissingOrBrokenConfiguration)
{
    EXPECT_EQ(ask(), error("no plugin configured"));
    mServer.config.plugin = mDir.write("none.ini", "[CertificateProvider]\nformat=kv\n");
    EXPECT_EQ(ask(), error("\"program\" not configured"));
    // The configuration is complete here, and the script is removed afterwards, so the failure
    // comes from starting the program. Error 2 is the system's number for a file that does not
    // exist.
    configure("kv", "exit 0\n");
    std::remove((mDir.path() + "/plugin.sh").c_str());
    EXPECT_EQ(ask(), error("CreateProcess() failed, error 2"));
}

TEST_F(GetCertificateTest, KeyValueExchange)
{
    // The doubled backslashes reach the script as \r\n, and the shell's printf turns them into CR
    // and LF.
    configure("kv", saveInput() + "printf 'certificate=ABC\\r\\n'\n");
    EXPECT_EQ(ask(), R"({"getCertificate":{"certificate":"ABC"}})");
    EXPECT_EQ(input(), "action=getCertificate\nn=5\nb=true\nz=null\n");

    // A "code" line turns the answer into "error" instead of "getCertificate", with the program's
    // own code 5 and not 100.
    configure("kv", skipInput() + "printf 'code=5\\nmessage=denied\\n'\n");
    const std::string answer = ask();
    EXPECT_EQ(answer, R"({"error":{"code":5,"message":"denied"}})");
    EXPECT_TRUE(isErrorAnswer(parse(answer).get())) << "goes out with status 500";

    // The script that answers "denied" is still configured, so these messages show that an
    // unwritable request is reported in place of the program's answer.
    EXPECT_EQ(ask(R"({"action":"getCertificate","o":{}})"), error("unsupported type"));
    EXPECT_EQ(ask(R"({"action":"getCertificate","a=b":1})"), error("funny characters in key"));
    EXPECT_EQ(ask(R"({"action":"getCertificate","v":"a\nb"})"), error("funny characters in value"));

    configure("kv", skipInput() + "printf 'code=5x\\n'\n");
    EXPECT_EQ(ask(), error("the value of \"code\" is not an integer"));
    configure("kv", skipInput() + "printf 'a=b'\n");
    EXPECT_EQ(ask(), error("missing LF"));
    configure("kv", skipInput() + "printf '\\n'\n");
    EXPECT_EQ(ask(), error("missing '='"));
}

TEST_F(GetCertificateTest, JsonExchange)
{
    // The json exchange passes nested values through, here an array, which the lines of the kv
    // exchange have no form for.
    configure("json", saveInput() + "printf '{\"getCertificate\":{\"pem\":\"x\",\"n\":[1,2]}}'\n");
    EXPECT_EQ(ask(), R"({"getCertificate":{"pem":"x","n":[1,2]}})");
    EXPECT_EQ(input(), R"({"action":"getCertificate","n":5,"b":true,"z":null})");

    // The program must return an object with exactly one member, and the number of members is
    // checked before the name: two known names together still fail on the count. An "error" object
    // goes out as the program wrote it.
    const struct {
        const char* output;
        std::string answer;
    } cases[] = {
        {R"({"error":{"code":3,"message":"no card"}})", R"({"error":{"code":3,"message":"no card"}})"},
        {R"({"other":1})", error("plugin did not return \"error\" or \"getCertificate\"")},
        {R"([1])", error("plugin did not return a structure object")},
        {R"({"error":1,"getCertificate":2})", error("plugin did not return a structure object with exactly one member")},
        {R"({})", error("plugin did not return a structure object with exactly one member")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // The quoted 'EOF' stops the shell from expanding anything in the JSON text.
        configure("json", skipInput() + "cat <<'EOF'\n" + c.output + "\nEOF\n");
        EXPECT_EQ(ask(), c.answer);
    }

    configure("json", skipInput() + "printf 'not json'\n");
    const std::string answer = ask();
    // rfind with position 0 can match at the start alone, so this tests the prefix and leaves the
    // parser's own detail open.
    EXPECT_EQ(answer.rfind(R"({"error":{"code":100,"message":"cannot parse plugin output: )", 0), 0u) << answer;
}

TEST_F(GetCertificateTest, OutputThatIsNotUtf8IsAPluginFailure)
{
    // Octal 377 is the byte FF, which never occurs in UTF-8. The 300 200 below is C0 80, an
    // overlong form that UTF-8 forbids.
    configure("kv", skipInput() + "printf 'certificate=\\377\\n'\n");
    EXPECT_EQ(ask(), error("plugin output is not UTF-8"));
    configure("json", skipInput() + "printf '{\"getCertificate\":\"\\300\\200\"}'\n");
    EXPECT_EQ(ask(), error("plugin output is not UTF-8"));
}

TEST_F(GetCertificateTest, ArgumentsComeFromTheConfigurationInFileOrder)
{
    // The script prints one line per argument it received. Three "arg" members in the answer
    // therefore prove that "one two" stayed one argument, that quotes and the final backslash
    // arrived untouched, and that the order is that of the file.
    configure("kv", skipInput() + "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n",
              "argument=one two\nargument=\"quoted\"\\\nargument=-x\n");
    EXPECT_EQ(ask(), R"({"getCertificate":{"arg":"one two","arg":"\"quoted\"\\","arg":"-x"}})");
}

TEST_F(GetCertificateTest, HangingPluginFailsAfterTheConfiguredTimeout)
{
    // The script sleeps without printing and holds its output open, so the end of the output does
    // not come before the limit. configure() leaves this setting alone.
    mServer.config.timeout = 1;
    configure("kv", "sleep 60\n");
    EXPECT_EQ(ask(), error("plugin did not end its output in time"));
}

}  // namespace
