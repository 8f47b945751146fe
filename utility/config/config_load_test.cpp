/*
 * Loads configuration texts from memory and from temporary files and compares the values, result
 * codes and log messages with fixed expectations. The memory tests mostly go through LoadedConfig,
 * whose value() gives "(none)" for a key that is not found. The file tests share a fixture that
 * writes one file in a folder of its own and loads it through cfg_intinit. Where messages matter,
 * the log capture is created before the load, since loading is what logs them.
 */
#include "utility/config/kvconfig.h"
#include "utility/testing/loaded_config.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The bytes of a literal, zero bytes included.
template <size_t N>
std::string bytes(const char (&literal)[N])
{
    // The length is given explicitly so that zeros inside the literal stay; N - 1 drops just the
    // terminator added by the compiler.
    return std::string(literal, N - 1);
}

using Config = utility_test::LoadedConfig;

TEST(ConfigLoad, KeysAndValuesOfTheTextSyntax)
{
    // A continuation removes the backslash and the character before it. "list = 1, \" loses its
    // blank and joins to "1,2", while "joined = abc\" loses the c and gives "abdef".
    const Config config("Baud = 9600\n"
                        "note = 5 # a comment\n"
                        "hash = a\\#b # comment\n"
                        "# key = commented out\n"
                        "path = C:\\Program Files\\x\\y.dll\n"
                        "list = 1, \\\n"
                        "2\n"
                        "joined = abc\\\n"
                        "def\n"
                        "  spaced   =   value with  blanks   \n"
                        "es\\=caped = first\n"
                        "back\\\\slash = two\n"
                        "empty =\n"
                        "dup = first\n"
                        "dup = second\n"
                        "equals = a=b\n");
    ASSERT_EQ(config.result(), 0);
    // An escaped # stays in the value with its backslash, while the key of "es\=caped" ends at the
    // equals sign. A doubled backslash in a key is looked up as one. "bau" finds nothing, since a
    // prefix of "baud" is no match, and the first "dup" wins.
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"baud", "9600"},
        {"BAUD", "9600"},
        {"note", "5"},
        {"hash", "a\\#b"},
        {"key", "(none)"},
        {"path", "C:\\Program Files\\x\\y.dll"},
        {"list", "1,2"},
        {"joined", "abdef"},
        {"spaced", "value with  blanks"},
        {"es", "caped = first"},
        {"back\\slash", "two"},
        {"empty", ""},
        {"dup", "first"},
        {"equals", "a=b"},
        {"bau", "(none)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config.value(c.key), c.value) << c.key;
    }
}

TEST(ConfigLoad, SectionsAndTheGlobalFallback)
{
    // [one] reopens [One]: c is added to it, and its second a is stored behind the first, which
    // lookups find first.
    Config config("global = g\n"
                  "shared = from global\n"
                  "[One]\n"
                  "shared = from one\n"
                  "a = 1\n"
                  "[Two] trailing text\n"
                  "b = 2\n"
                  "[one]\n"
                  "c = 3\n"
                  "a = ignored\n");
    ASSERT_EQ(config.result(), 0);
    // No section has been chosen yet, so the plain key is searched in the global section alone.
    EXPECT_EQ(config.value("a"), "(none)");
    EXPECT_EQ(config.value("shared"), "from global");
    EXPECT_EQ(cfg_setsection(config.data(), "ONE"), 0);
    EXPECT_EQ(config.value("a"), "1");
    EXPECT_EQ(config.value("c"), "3");
    EXPECT_EQ(config.value("shared"), "from one");
    EXPECT_EQ(config.value("global"), "g");
    EXPECT_EQ(config.value("b"), "(none)");
    EXPECT_EQ(config.value("[Two]b"), "2");
    EXPECT_EQ(config.value("[two]  B"), "2");
    // A qualified key does not fall back to the global section, unlike the plain "global" above.
    // Empty brackets name the global section itself.
    EXPECT_EQ(config.value("[Two]global"), "(none)");
    EXPECT_EQ(config.value("[]global"), "g");
    EXPECT_EQ(config.value("[Three]b"), "(none)");
    EXPECT_EQ(config.value("[Two"), "(none)");

    // An unknown section gives -1 and also moves the handle back to the global section, so
    // "shared" no longer comes from [One].
    EXPECT_EQ(cfg_setsection(config.data(), "Three"), -1);
    EXPECT_EQ(config.value("shared"), "from global");
    errno = 0;
    EXPECT_EQ(cfg_setsection(nullptr, "One"), 2);
    EXPECT_EQ(errno, 2);
}

TEST(ConfigLoad, LineEndsOfTextInMemory)
{
    // A carriage return in the middle of a line belongs to the value, as in "2\rc". One at the
    // start of a line does not become part of the key e.
    const Config config("a = 1\r\n\r\nb = 2\rc\nd = 4\n\re = 5");
    ASSERT_EQ(config.result(), 0);
    EXPECT_EQ(config.value("a"), "1");
    EXPECT_EQ(config.value("b"), "2\rc");
    EXPECT_EQ(config.value("d"), "4");
    EXPECT_EQ(config.value("e"), "5");
}

TEST(ConfigLoad, ABackslashAloneOnALineContinuesWithoutUnderflow)
{
    // Here the backslash has no character before it to remove, including lines that a continuation
    // has already emptied.
    for (const char* text : {"\\", "\\\n", "a = 1\n\\\nb = 2\n", "\\\n\\\n\\", "x\\\n\\\ny = 3"}) {
        const Config config(text);
        EXPECT_EQ(config.result(), 0) << text;
    }
    const Config config("a = 1\n\\\nb = 2\n");
    EXPECT_EQ(config.value("b"), "2");
    // The x goes together with its backslash, the second line adds nothing, and "y = 3" is left as
    // the whole logical line.
    const Config chained("x\\\n\\\ny = 3");
    EXPECT_EQ(chained.value("y"), "3");
}

TEST(ConfigLoad, WrongLinesAreLoggedAndSkipped)
{
    const utility_test::LogCapture capture;
    // Neither wrong line changes the result, and b after them is still loaded. The digit in front
    // of each captured message is the log level.
    const Config config("a = 1\n[unterminated\njust words\nb = 2\n");
    EXPECT_EQ(config.result(), 0);
    EXPECT_EQ(config.value("b"), "2");
    const std::vector<std::string> expected = {
        "3 KVConfig.preprocess_line(): wrong syntax: \"[unterminated\", expecting [section], missing ']'\n",
        "3 KVConfig.preprocess_line(): wrong syntax: \"just words\", expecting \"key = value\" or [section]\n"};
    EXPECT_EQ(capture.messages(), expected);
}

TEST(ConfigLoad, SectionNamesUpTo79Characters)
{
    // A name of 79 characters leaves one byte of the section's name array for the terminator; with
    // 80 there is none.
    const std::string longest(79, 's');
    const Config fits("[" + longest + "]\nk = v\n");
    EXPECT_EQ(fits.result(), 0);
    EXPECT_EQ(fits.value(("[" + longest + "]k").c_str()), "v");

    const std::string tooLong(80, 's');
    const utility_test::LogCapture capture;
    const Config fails("a = 1\n[" + tooLong + "]\nk = v\n");
    EXPECT_EQ(fails.result(), -4);
    // The handle is null because this load frees it on failure. Calling cfg_initmem directly, as
    // the next test does, leaves it to the caller.
    EXPECT_EQ(fails.data(), nullptr);
    const std::vector<std::string> expected = {"1 KVConfig.cfg_initmem(): SectionName (" + tooLong + ") too long\n"};
    EXPECT_EQ(capture.messages(), expected);
}

TEST(ConfigLoad, APartlyLoadedHandleRefusesPlainLookups)
{
    ConfigData* data = nullptr;
    EXPECT_EQ(cfg_initmem(&data, ("[" + std::string(90, 'x') + "]").c_str()), -4);
    ASSERT_NE(data, nullptr);
    const utility_test::LogCapture capture;
    EXPECT_EQ(search_for(data, "key", 3), nullptr);
    const std::vector<std::string> expected = {
        "1 KVConfig.search_for(): keyConfigData not initialized, cfg_flag corrupted(0)\n"};
    EXPECT_EQ(capture.messages(), expected);
    EXPECT_EQ(cfg_free(&data), 0);
    EXPECT_EQ(data, nullptr);
    // The first call has nulled the pointer, so the second finds nothing to free and still gives
    // 0.
    EXPECT_EQ(cfg_free(&data), 0);
    EXPECT_EQ(cfg_free(nullptr), 0);
}

TEST(ConfigLoad, OverlongLinesAndGarbageLoad)
{
    const std::string huge(1 << 20, 'v');
    const Config config("big = " + huge + "\nafter = 1\n");
    ASSERT_EQ(config.result(), 0);
    EXPECT_EQ(config.value("big"), huge);
    EXPECT_EQ(config.value("after"), "1");

    std::string garbage;
    for (int i = 1; i < 4096; ++i) {
        // The remainder lies between 0 and 254, so the bytes run from 1 to 255 and no zero ends
        // the text early.
        garbage += static_cast<char>((i * 7919) % 255 + 1);
    }
    const Config noise(garbage);
    EXPECT_EQ(noise.result(), 0);
    EXPECT_EQ(cfg_initstr(nullptr, "a = 1"), -2);
    ConfigData* data = nullptr;
    EXPECT_EQ(cfg_initstr(&data, nullptr), -2);
    EXPECT_EQ(data, nullptr);
}

// Each test gets a fresh fixture object and with it a new folder and a null handle. A test that
// loads more than once has to call cfg_free in between, because cfg_intinit overwrites the handle.
class ConfigFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A load that fails may leave a handle behind; freeing here covers that case and the tests
        // that never free.
        cfg_free(&data_);
        utility_test::removeTree(folder_);
    }

    int load(const std::string& content)
    {
        const std::string path = folder_ + "/test.ini";
        utility_test::writeFile(path, content);
        return cfg_intinit(&data_, path.c_str(), 1);
    }

    std::string value(const char* key) const
    {
        const char* found = search_for(data_, key, static_cast<int>(std::strlen(key)));
        return found != nullptr ? found : "(none)";
    }

    const std::string folder_ = utility_test::makeTempFolder();
    ConfigData* data_ = nullptr;
};

TEST_F(ConfigFile, ReadsLinesOfAFile)
{
    const utility_test::LogCapture capture;
    // "wx\" loses the x and joins the next line with its blanks, giving "w  yz". The empty line
    // after "c = \" ends that continuation, so d stays an entry of its own.
    ASSERT_EQ(load("a = 1\r\n[S]\r\nb = wx\\\r\n  yz\r\n\r\nc = \\\n\nd = 4"), 0);
    EXPECT_EQ(value("a"), "1");
    EXPECT_EQ(value("[S]b"), "w  yz");
    EXPECT_EQ(value("[S]c"), "");
    EXPECT_EQ(value("[S]d"), "4");
    const std::vector<std::string> expected = {"4 KVConfig.cfg_init(): Reading File " + folder_ + "/test.ini\n"};
    EXPECT_EQ(capture.messages(), expected);
}

TEST_F(ConfigFile, ByteOrderMarks)
{
    {
        const utility_test::LogCapture capture;
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // a would become part of the last one.
        EXPECT_EQ(load("\xef\xbb\xbf"
                       "a = 1\n"),
                  0);
        EXPECT_EQ(value("a"), "1");
        EXPECT_EQ(capture.messages().back(), "3 cfg_intinit(): UTF8 cfg-file may cause incorrect settings\n");
        cfg_free(&data_);
    }
    for (const char* mark : {"\xff\xfe", "\xfe\xff"}) {
        const utility_test::LogCapture capture;
        // An octal escape takes at most three digits, so \0001 is a zero byte followed by the
        // character 1. The helper keeps the zeros, which a plain C string would end at.
        EXPECT_EQ(load(std::string(mark) + bytes("a\0 \0=\0 \0001\0\n\0")), -2);
        EXPECT_EQ(capture.messages().back(), "2 cfg_intinit(): cannot read Unicode cfg-file\n");
        cfg_free(&data_);
    }
    // Two bytes are too few for the check of the byte-order mark: the load succeeds but has no
    // entry.
    EXPECT_EQ(load("k="), 0);
    EXPECT_EQ(value("k"), "(none)");
}

TEST_F(ConfigFile, ZeroBytesEndALineAndNeverBreakTheEntries)
{
    // The zero cuts the line, so a keeps "1", and "b" has no equals sign left. "[s" lacks its
    // bracket and opens no section, which is why d is found in the global one.
    ASSERT_EQ(load(bytes("a = 1\0 = x\nb\0c = 2\n[s\0]\nd = 3\n")), 0);
    EXPECT_EQ(value("a"), "1");
    EXPECT_EQ(value("b"), "(none)");
    EXPECT_EQ(value("d"), "3");
}

TEST_F(ConfigFile, MissingFileOrFolder)
{
    const utility_test::LogCapture capture;
    const std::string path = folder_ + "/missing.ini";
    EXPECT_EQ(cfg_intinit(&data_, path.c_str(), 1), -2);
    // A file that cannot be opened still leaves a handle, which has to be freed before the next
    // call.
    EXPECT_NE(data_, nullptr);
    cfg_free(&data_);
    EXPECT_EQ(cfg_intinit(&data_, path.c_str(), 0), -2);
    cfg_free(&data_);
    // Opening a folder fails as well: with the report flag at 0 nothing is logged, not even the
    // line about reading a file.
    EXPECT_EQ(cfg_intinit(&data_, folder_.c_str(), 0), -2);
    const std::vector<std::string> expected = {"1 KVConfig.cfg_init: cannot open file(" + path + "), errno(2)\n"};
    EXPECT_EQ(capture.messages(), expected);
}

}  // namespace
