/*
 * Checks the two steps a configuration text goes through: the split of the command line's text
 * into port, server part and mock-device part, and the readers that parse such a part or a whole
 * file. Inline texts are passed in directly; files are first written to a temporary folder and
 * passed by name, as the code under test tells the two apart by the text alone. Error texts are
 * compared word for word, except for that of a missing file, so a reworded message fails here. One
 * test walks the key table and holds it against the help, the split and the server's reader, which
 * keeps the four in step.
 */
#include <gtest/gtest.h>

#include "connector/config/certificate_provider_config.h"
#include "connector/config/command_line_config.h"
#include "connector/config/config.h"
#include "connector/config/config_keys.h"
#include "connector/config/server_config.h"
#include "platform/testing/temporary_folder.h"

namespace {

// What one split gives back. The port has no initial value, so the tests look at it only after
// asserting ok.
struct Split {
    bool ok;
    std::string server, mock, error;
    int port;
};

// Leaves out the optional warnings list, so an ignored section goes unnoticed here; splitFile
// collects the warnings.
Split split(const std::string& text)
{
    Split s;
    s.ok = parseCommandLineConfiguration(text, &s.server, &s.mock, &s.port, &s.error);
    return s;
}

TEST(ConfigFileName, DecidedByTheFirstOfEqualsAndSlashes)
{
    // In "a=b;c=/x" the '=' at index 1 comes before the slash, so the text is a list of keys; in
    // "/etc/x=y.ini" the slash comes first, so the later '=' is part of a file name. With none of
    // these characters a text is a file name, unless it is empty.
    const struct {
        const char* text;
        bool file;
    } cases[] = {
        {"", false},
        {"C:\\config\\harvox.ini", true},
        {"harvox", true},
        {"a=b;c=/x", false},
        {"/etc/x=y.ini", true},
        {"dir\\a=b", true},
        {"=x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.file, isConfigFileName(c.text)) << c.text;
}

TEST(CommandLineConfig, SplitsPortServerAndMockKeys)
{
    // The port is taken out of the text and the remaining pair is handed on untouched, for the
    // server's reader to parse.
    Split s = split("port=8080;timeout=30");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(8080, s.port);
    EXPECT_EQ("timeout=30", s.server);
    EXPECT_EQ("", s.mock);

    s = split("");
    ASSERT_TRUE(s.ok);
    // An empty text is valid and gives the default port, with nothing for either reader.
    EXPECT_EQ(6613, s.port);
    EXPECT_EQ("", s.server);
    EXPECT_EQ("", s.mock);

    // Values are passed on as written, escapes included.
    s = split("samples=3;content-type=a#;b;header=X: 1;sampleRate=10;");
    // The '#' makes the ';' after it part of the value, so "content-type=a#;b" is one pair and
    // must not be cut there. The escape stays in because the server's reader removes it itself;
    // removing it here would make that reader see a stray "b". The mock keys at both ends are
    // joined in their order, and the final ';' adds no empty pair.
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ("content-type=a#;b;header=X: 1", s.server);
    EXPECT_EQ("samples=3;sampleRate=10", s.mock);

    s = split("max-connections=9;request-timeout=3;keep-alive-timeout=0");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ("max-connections=9;request-timeout=3;keep-alive-timeout=0", s.server);
}

TEST(CommandLineConfig, Errors)
{
    // An empty pair between two semicolons is an error, although a single ';' at the end is
    // accepted. Keys are not trimmed, so " timeout" is unknown. "session-cache-timeout" and
    // "displayWidth" are known to their readers, yet the inline split refuses them. Ports 0 and
    // 65536 lie just outside the range on either side.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"timeout;x=1", "missing '='"},
        {"timeout=1;;flush=2", "missing '='"},
        {"=1", "missing key"},
        {"content-type=x#", "missing character after '#'"},
        {"port=0", "invalid port number \"0\" (1 to 65535)"},
        {"port=65536", "invalid port number \"65536\" (1 to 65535)"},
        {"port=80x", "invalid port number \"80x\" (1 to 65535)"},
        {"session-cache-timeout=5", "unknown key \"session-cache-timeout\""},
        {"captureWidth=100;displayWidth=50", "unknown key \"displayWidth\""},
        {" timeout=1", "unknown key \" timeout\""},
    };
    for (const auto& c : cases) {
        const Split s = split(c.text);
        EXPECT_FALSE(s.ok) << c.text;
        EXPECT_EQ(c.error, s.error) << c.text;
    }
}

TEST(CommandLineConfig, FileGivesPortAndMockFlag)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    const std::string file = dir.write("a.ini",
                                       "; a comment\n[Server]\nport = 7000\n[MockDevice]\nsamples = 2\n");
    // With a file, both parts receive the file's name and not its pairs, since each reader opens
    // the file again and picks out its own section.
    Split s = split(file);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(7000, s.port);
    EXPECT_EQ(file, s.server);
    EXPECT_EQ(file, s.mock);

    // Port 0 would be an error in [Server]; that the split succeeds with the default port shows
    // that [Other] is not read. Without a [MockDevice] section the mock part stays empty, which
    // tells the caller that no mock device is configured.
    s = split(dir.write("b.ini", "[Other]\nport = 0\n[Server]\ntimeout = 5\n"));
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(6613, s.port);
    EXPECT_EQ("", s.mock);

    const std::string zero = dir.write("c.ini", "[Server]\nport = 0\n");
    s = split(zero);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(zero + ":2: invalid port number \"0\" (1 to 65535)", s.error);

    s = split(dir.path() + "/missing.ini");
    EXPECT_FALSE(s.ok);
    EXPECT_NE(std::string::npos, s.error.find("not found")) << s.error;
}

// Where the command line's configuration is a file.
struct FileSplit {
    bool ok;
    std::string error;
    std::vector<std::string> warnings;
};

// Passes a warnings list and drops the port and both parts, as its callers ask only about the
// outcome and the messages.
FileSplit splitFile(const std::string& file)
{
    FileSplit f;
    std::string server, mock;
    int port = 0;
    f.ok = parseCommandLineConfiguration(file, &server, &mock, &port, &f.error, &f.warnings);
    return f;
}

TEST(CommandLineConfig, AKeyOutsideAnySectionIsAnError)
{
    // No reader takes it: neither the port, nor a server or a mock-device key.
    harvox::testing::TemporaryFolder dir("connector-test");
    const struct {
        const char* content;
        const char* error;  // after the file's name
    } cases[] = {
        {"port=6620\n[Server]\ntimeout = 5\n", ":1: key \"port\" outside any section"},
        {"; settings\n\nsamples = 3\n", ":3: key \"samples\" outside any section"},
        {"bogus = 1\n", ":1: key \"bogus\" outside any section"},
    };
    for (const auto& c : cases) {
        const std::string file = dir.write("outside.ini", c.content);
        const FileSplit f = splitFile(file);
        EXPECT_FALSE(f.ok) << c.content;
        EXPECT_EQ(file + c.error, f.error) << c.content;
        // The capture server's own reader refuses the file alike.
        ServerConfig config;
        EXPECT_FALSE(config.parse(file)) << c.content;
        EXPECT_EQ(file + c.error, config.getErrorText()) << c.content;
    }
}

TEST(CommandLineConfig, AnUnknownSectionIsIgnoredWithAWarning)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    const std::string file = dir.write("sections.ini", "[Bogus]\nport = 6620\n[Server]\ntimeout = 5\n"
                                                       "[server]\nport = 1\n[MockDevice]\n"
                                                       "[CertificateProvider]\nprogram = x\n");
    // Parsing succeeds, and the two unknown sections are reported in file order at the lines of
    // their headers, 1 and 5.
    const FileSplit f = splitFile(file);
    ASSERT_TRUE(f.ok) << f.error;
    // Section names are exact: [server] is not [Server].
    EXPECT_EQ((std::vector<std::string>{file + ":1: section [Bogus] is not known and is ignored",
                                        file + ":5: section [server] is not known and is ignored"}),
              f.warnings);
    Split s = split(file);
    ASSERT_TRUE(s.ok) << s.error;
    // Neither 6620 from [Bogus] nor 1 from [server] is taken, so the default port remains.
    EXPECT_EQ(6613, s.port);

    // The known sections give no warning.
    EXPECT_TRUE(splitFile(dir.write("known.ini", "[Server]\n[MockDevice]\n[CertificateProvider]\n")).warnings.empty());
}

// A value that the key's reader accepts.
std::string validValue(const ConfigKey& key)
{
    // "1" lies within the range of every integer key in both readers' tables, including those with
    // a minimum of 1 and "ignore-tcp-owner" with its maximum of 1. "header" needs a colon in its
    // value, and "sine" spares "bio" from opening a file.
    const std::string name = key.name;
    return name == "header" ? "A: b" : name == "bio" ? "sine" : "1";
}

TEST(ConfigKeys, TheListIsWhatTheReadersTake)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    const std::string help = configurationHelp();
    for (size_t i = 0; i < kConfigKeyCount; ++i) {
        const ConfigKey& key = kConfigKeys[i];
        const std::string pair = std::string(key.name) + "=" + validValue(key);
        // The help names every key.
        EXPECT_NE(std::string::npos, help.find(std::string("  ") + key.name + "=" + key.value + " ")) << key.name;
        // The inline split takes exactly the keys that may be inline.
        const Split s = split(pair);
        // A key for files only must fail inline, even with a valid value.
        EXPECT_EQ(key.forms != KeyForms::kFileOnly, s.ok) << key.name << ": " << s.error;
        if (s.ok) {
            // The pair has to arrive in the part of its own group and leave the other empty; a key
            // of neither group leaves both empty.
            EXPECT_EQ(key.group == KeyGroup::kServer ? pair : "", s.server) << key.name;
            EXPECT_EQ(key.group == KeyGroup::kMock ? pair : "", s.mock) << key.name;
        }
        if (key.group != KeyGroup::kServer)
            continue;
        // The capture server knows every server key, and takes those of a
        // file as listed.
        ServerConfig inlineConfig;
        // The reader takes even file-only keys inline, since ServerConfig::setValue asks for the
        // source only at "plugin". Refusing them is the task of the split above.
        EXPECT_TRUE(inlineConfig.parse(pair)) << key.name << ": " << inlineConfig.getErrorText();
        ServerConfig fileConfig;
        // A key for inline use only, such as "plugin", has to be refused when it stands in a file.
        EXPECT_EQ(key.forms != KeyForms::kInlineOnly,
                  fileConfig.parse(dir.write("key.ini", "[Server]\n" + pair + "\n")))
            << key.name << ": " << fileConfig.getErrorText();
    }
}

TEST(ServerConfig, ReadsEveryKeyInline)
{
    ServerConfig config;
    // The defaults are checked before parsing, so that the values further down are known to come
    // from the text.
    EXPECT_EQ(5, config.requestTimeout);
    EXPECT_EQ(30, config.keepAliveTimeout);
    EXPECT_EQ(5, config.sendTimeout);
    EXPECT_EQ(64, config.memoryPerUser);
    // A blank before a number is accepted, as in "timeout= 30", whereas one after it is an error
    // (see RejectsBadValues). "port=whatever" passes because this reader skips the port without
    // looking at its value; the split has the range check.
    ASSERT_TRUE(config.parse("padding=16;append=2;flush=3;fill-header=4;forward=0;"
                             "ignore-tcp-owner=1;timeout= 30;content-type=text/x#;y;"
                             "header=A: b:c;header=B:d;plugin=p.ini;port=whatever;"
                             "max-connections=12;request-timeout=2;keep-alive-timeout=0;send-timeout=3;"
                             "memory-per-user=256"))
        << config.getErrorText();
    EXPECT_EQ(3, config.sendTimeout);
    EXPECT_EQ(256, config.memoryPerUser);
    EXPECT_EQ(12, config.maxConnections);
    EXPECT_EQ(2, config.requestTimeout);
    EXPECT_EQ(0, config.keepAliveTimeout);
    EXPECT_EQ(16, config.padding);
    EXPECT_EQ(2, config.append);
    EXPECT_EQ(3, config.flush);
    EXPECT_EQ(4, config.fillHeader);
    EXPECT_EQ(0, config.forward);
    EXPECT_EQ(1, config.ignoreTcpOwner);
    EXPECT_EQ(30, config.timeout);
    // Here the escape is resolved: "text/x#;y" becomes "text/x;y".
    EXPECT_EQ("text/x;y", config.contentType);
    // A repeated "header" adds an entry instead of replacing the first, and only the first colon
    // matters, so "A: b:c" is kept whole.
    ASSERT_EQ(2u, config.headers.size());
    EXPECT_EQ("A: b:c", config.headers[0]);
    EXPECT_EQ("p.ini", config.plugin);
    // The text does not set this key, so the default has to survive the parse.
    EXPECT_EQ(1200, config.sessionCacheTimeout);
}

TEST(ServerConfig, RejectsBadValues)
{
    // The limits are probed one step outside: 100000 above 99999, 3 above 2, 0 below 1.
    // "forward=-1" is refused although -1 is the field's default, so that state is reached only by
    // leaving the key out. The twenty-digit number exceeds 64 bits and must be reported, not
    // wrapped into the range.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"padding=100000", "invalid value for \"padding\": \"100000\""},
        {"append=3", "invalid value for \"append\": \"3\""},
        {"timeout=30 ", "invalid value for \"timeout\": \"30 \""},
        {"forward=-1", "invalid value for \"forward\": \"-1\""},
        {"request-timeout=100000", "invalid value for \"request-timeout\": \"100000\""},
        {"keep-alive-timeout=-1", "invalid value for \"keep-alive-timeout\": \"-1\""},
        // No connection at all would serve nobody.
        {"max-connections=0", "invalid value for \"max-connections\": \"0\""},
        {"max-connections=100000", "invalid value for \"max-connections\": \"100000\""},
        // No memory at all would refuse every request with a body.
        {"memory-per-user=0", "invalid value for \"memory-per-user\": \"0\""},
        {"memory-per-user=100000", "invalid value for \"memory-per-user\": \"100000\""},
        {"timeout=99999999999999999999", "invalid value for \"timeout\": \"99999999999999999999\""},
        {"header=nocolon", "missing ':' in value of 'header'"},
        {"bogus=1", "unknown key \"bogus\""},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that no error text or value of the previous one can make
        // a check pass.
        ServerConfig config;
        EXPECT_FALSE(config.parse(c.text)) << c.text;
        EXPECT_EQ(c.error, config.getErrorText()) << c.text;
    }
}

TEST(ServerConfig, FileSections)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    ServerConfig config;
    ASSERT_TRUE(config.parse(dir.write("a.ini", "[Other]\ntimeout = 1\n[Server]\nsession-cache-timeout = 5\n"
                                                "timeout = 7\n[Other]\nbogus = 1\n")))
        << config.getErrorText();
    // Sections other than [Server] are skipped without checking their keys: "bogus" causes no
    // error, and the timeout of 1 does not count.
    EXPECT_EQ(5, config.sessionCacheTimeout);
    EXPECT_EQ(7, config.timeout);

    // In a file, "plugin" is unknown even in [Server]; a file names its provider by having a
    // [CertificateProvider] section, as the next case shows.
    ServerConfig withPlugin;
    EXPECT_FALSE(withPlugin.parse(dir.write("b.ini", "[Server]\nplugin = x\n")));
    EXPECT_EQ("unknown key \"plugin\"", withPlugin.getErrorText());

    ServerConfig ownPlugin;
    const std::string file = dir.write("c.ini", "[CertificateProvider]\nprogram = x\n");
    ASSERT_TRUE(ownPlugin.parse(file));
    // The section header alone makes the file its own plugin configuration, and "program" is not
    // offered to the server's keys.
    EXPECT_EQ(file, ownPlugin.plugin);

    ServerConfig syntax;
    const std::string bad = dir.write("d.ini", "[Server]\n  timeout = 1\n");
    EXPECT_FALSE(syntax.parse(bad));
    // A key must start in the first column; the two blanks before "timeout" are already a syntax
    // error.
    EXPECT_EQ(bad + ":2: syntax error", syntax.getErrorText());
}

TEST(CertificateProviderConfig, ReadsTheSection)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    CertificateProviderConfig config;
    ASSERT_TRUE(config.read(dir.write("a.ini", "[Other]\nx = 1\n[CertificateProvider]\n"
                                               "program = /bin/x\nargument = a\nargument = b\n"
                                               "format = kv\n")))
        << config.errorText;
    EXPECT_EQ("/bin/x", config.program);
    // Each "argument" line adds one argument, in file order.
    ASSERT_EQ(2u, config.arguments.size());
    EXPECT_EQ("b", config.arguments[1]);
    EXPECT_EQ("kv", config.format);

    // An error that belongs to a line starts with ':' and gets the file's name put before it, so
    // ":2: unknown key" is expected as the name followed by that text. A missing key has no line
    // and is expected as it stands. Quotes do not rescue a program made of blanks only.
    const struct {
        const char* content;
        const char* error;
    } cases[] = {
        {"[CertificateProvider]\nformat = xml\n", ":2: invalid value for \"format\""},
        {"[CertificateProvider]\nprogram = \" \t\"\n", ":2: invalid value for \"program\""},
        {"[CertificateProvider]\nother = 1\n", ":2: unknown key"},
        {"[CertificateProvider]\nformat = json\n", "\"program\" not configured"},
        {"[CertificateProvider]\nprogram = x\n", "\"format\" not configured"},
    };
    for (const auto& c : cases) {
        CertificateProviderConfig bad;
        const std::string file = dir.write("b.ini", c.content);
        EXPECT_FALSE(bad.read(file)) << c.content;
        const std::string expected = c.error[0] == ':' ? file + c.error : c.error;
        EXPECT_EQ(expected, bad.errorText) << c.content;
    }
}

}  // namespace
