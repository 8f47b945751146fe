/*
 * Exercises the functions around the loader: enumeration, hashes, bytes, numbers, paths, logical
 * lines, substitution and bounded formatting. Configurations come from short texts held by a small
 * owner class, and the other functions work on plain strings and buffers. Several tests set a
 * marker beforehand, such as a row of # characters or an odd start value, to show what a call has
 * written and what it has left alone.
 */
#include "utility/config/kvconfig.h"
#include "utility/lformat.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Loaded {
public:
    // A failed load is recorded but does not stop the test here, since the fatal assertions of the
    // framework cannot be used in a constructor.
    explicit Loaded(const char* text) { EXPECT_EQ(cfg_initstr(&mHandle, text), 0); }
    ~Loaded() { cfg_free(&mHandle); }
    ConfigData* get() const { return mHandle; }

private:
    ConfigData* mHandle = nullptr;
};

TEST(ConfigMore, EnumeratesKeysAndSectionsInFileOrder)
{
    const Loaded config("g = 1\n[First]\nb = 2\na = 3\nc = 4\n[Second]\nx = 5\n");
    std::vector<std::string> keys;
    // Key enumeration works on the current section, so it has to be chosen first. The global g is
    // then absent from the result.
    ASSERT_EQ(cfg_setsection(config.get(), "first"), 0);
    // A lambda without captures converts to the plain function pointer needed here, so the vector
    // travels through the user pointer.
    EXPECT_EQ(cfg_enumkeys(config.get(), [](const char* key, void* user) {
                  static_cast<std::vector<std::string>*>(user)->push_back(key);
                  return 1;
              }, &keys),
              3);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
    int calls = cfg_enumkeys(config.get(), [](const char*, void*) { return 0; }, nullptr);
    EXPECT_EQ(calls, 1);  // stopped by the callback

    std::vector<std::string> sections;
    EXPECT_EQ(cfg_enumsections(config.get(), [](ConfigData*, const char* name, void* user) {
                  static_cast<std::vector<std::string>*>(user)->push_back(name);
                  return 1;
              }, &sections),
              2);
    EXPECT_EQ(sections, (std::vector<std::string>{"First", "Second"}));
    // The form without the handle; a callback that gives 0 stops after one.
    sections.clear();
    // The missing handle parameter is what selects the other overload.
    EXPECT_EQ(cfg_enumsections(config.get(), [](const char* name, void* user) {
                  static_cast<std::vector<std::string>*>(user)->push_back(name);
                  return 0;
              }, &sections),
              1);
    EXPECT_EQ(sections, (std::vector<std::string>{"First"}));
    const Loaded global("g = 1\n");
    // The global section is not enumerated, so a text without headers gives no calls.
    EXPECT_EQ(cfg_enumsections(global.get(), [](const char*, void*) { return 1; }, nullptr), 0);
    EXPECT_NE(cfg_findsection(config.get(), "SECOND"), nullptr);
    EXPECT_EQ(cfg_findsection(config.get(), "Third"), nullptr);
    EXPECT_EQ(cfg_hash("AbC", 3), cfg_hash("aBc", 3));
    // The count limits the hash to the first character, so the b has no influence.
    EXPECT_EQ(cfg_hash("ab", 1), cfg_hash("a", 1));
}

TEST(ConfigMore, BytesNumbersAndPaths)
{
    const Loaded config("[S]\nbig = 0x1FF\n");
    ASSERT_EQ(cfg_setsection(config.get(), "S"), 0);
    unsigned char byte = 7;
    EXPECT_EQ(getbyte(config.get(), "big", &byte), 0);
    // 0x1FF is 511, and its low eight bits are 255.
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(getbyte(config.get(), "none", &byte), 2);
    // The missing key gives 2 and leaves the byte from the successful call unchanged.
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(checkJmpBufAlignment(config.get()), 0);

    const struct {
        const char* text;
        int value;
        int consumed;
    } numbers[] = {{" -12x", -12, 4}, {"x1f", 31, 3}, {"$10", 16, 3}, {"0x10g", 16, 4}, {"z", 0, 0}};
    for (const auto& c : numbers) {
        // Starts at 99 so that the 0 expected for "z" shows that a value is stored even without
        // digits.
        int value = 99;
        EXPECT_EQ(parseConfigNumber(c.text, &value), c.text + c.consumed) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    for (const char* path : {"/etc", "\\x", "C:\\x", "c:/x"})
        EXPECT_EQ(isAbsolutePath(path), 1) << path;
    for (const char* path : {"x/y", "C:x", "", ":/"})
        EXPECT_EQ(isAbsolutePath(path), 0) << path;
}

TEST(ConfigMore, LogicalLinesFromMemory)
{
    const char* text = "first \\\n  part\nsecond\r\n";
    char line[64];
    // The blank before the backslash is removed with it, so "first" joins "  part" to 5 + 6 = 11
    // characters. The call also moves the pointer on to the second line.
    EXPECT_EQ(cfg_readlinemem(&text, line, sizeof line), 11);
    EXPECT_STREQ(line, "first  part");
    EXPECT_EQ(cfg_readlinemem(&text, line, sizeof line), 6);
    EXPECT_STREQ(line, "second");
    // The line end after "second" was consumed with it, so no empty line follows and the text is
    // at its end.
    EXPECT_EQ(cfg_readlinemem(&text, line, sizeof line), -1);
}

TEST(ConfigMore, SubstEnvironmentAlwaysTerminates)
{
    setenv("HARVOX_SUBST", "value", 1);
    const struct {
        const char* text;
        int size;
        const char* result;
    } cases[] = {
        {"a %HARVOX_SUBST% b", 64, "a value b"},
        {"100%% sure", 64, "100% sure"},
        {"%HARVOX_UNSET_X% and %open", 64, "%HARVOX_UNSET_X% and %open"},
        {"cost $$5", 64, "cost $5"},
        {"%HARVOX_SUBST%%HARVOX_SUBST%", 8, "valueva"},  // cut, and terminated
        {"abc", 1, ""},
    };
    for (const auto& c : cases) {
        // Four extra characters stand behind the size passed on, so a write past it would replace
        // the first # there.
        std::string destination(static_cast<size_t>(c.size) + 4, '#');
        EXPECT_GE(subst_environment(c.text, &destination[0], c.size), 0) << c.text;
        EXPECT_STREQ(destination.c_str(), c.result) << c.text;
        EXPECT_EQ(destination[static_cast<size_t>(c.size)], '#');  // nothing written beyond
    }
    EXPECT_EQ(subst_environment("x", nullptr, 4), -1);
}

TEST(ConfigMore, FormatHelpersStayWithinTheirBuffers)
{
    char buffer[8] = "#######";
    // Ten blanks are asked for, but a size of 4 allows 3. The # at index 3 shows that no
    // terminator is written either.
    EXPECT_EQ(padBlanks(buffer, 4, 10), 3);
    EXPECT_EQ(std::string(buffer, 4), "   #");
    EXPECT_EQ(copyBoundedText(buffer, 8, "abcdefghij"), 7);
    EXPECT_EQ(std::string(buffer, 7), "abcdefg");
    EXPECT_EQ(writeDecimal(buffer, 8, -1234), 5);
    EXPECT_EQ(std::string(buffer, 5), "-1234");
    EXPECT_EQ(copyBounded(buffer, 0, "x", 1), 0);
    EXPECT_EQ(isAscii("plain", 5), 1);
    // The last letter is two bytes in UTF-8, both above 0x7F, which makes the length 5.
    EXPECT_EQ(isAscii("caf\xc3\xa9", 5), 0);
}

}  // namespace
