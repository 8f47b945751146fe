/*
 * Checks the typed getters against small texts loaded from memory, comparing return codes, errno,
 * outputs and logged messages. The fixture loads one text for each test, while its evaluate helper
 * loads a separate one for each expression. Outputs start from values that reveal an unwanted
 * write; for getlist the start value also selects the item type, so it must be set before each
 * call. Strings received from the getters go back through cfg_freestr, and handles through
 * cfg_free.
 */
#include "utility/config/kvconfig.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class ConfigValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text holds a key that refers to itself, two that refer to each other, and brackets
        // nested 200 and 30 deep. The key base appears in the global section and in [Other] with
        // different values, so a lookup in the wrong section shows.
        const std::string text = "base = 0x100\n"
                                 "self = self + 1\n"
                                 "ping = pong\n"
                                 "pong = ping\n"
                                 "deep = " +
                                 std::string(200, '(') + "1" + std::string(200, ')') +
                                 "\n"
                                 "nested = " +
                                 std::string(30, '(') + "2" + std::string(30, ')') +
                                 "\n"
                                 "text = hello\n"
                                 "list = 1;2;abc\n"
                                 "[Other]\n"
                                 "base = 7\n";
        ASSERT_EQ(cfg_initstr(&data_, text.c_str()), 0);
    }
    void TearDown() override { cfg_free(&data_); }

    // The value of an expression, entered as the value of key "x".
    int evaluate(const std::string& expression, int* result)
    {
        // A handle of its own keeps each expression apart from the fixture's text. Its two base
        // keys serve the cases with references.
        ConfigData* data = nullptr;
        const std::string text = std::string("x = ") + expression + "\nbase = 0x100\n[Other]\nbase = 7\n";
        EXPECT_EQ(cfg_initstr(&data, text.c_str()), 0);
        // The code is kept until the handle is freed. Callers also check errno after this helper,
        // so freeing must leave errno as getint set it.
        const int code = getint(data, "x", result);
        cfg_free(&data);
        return code;
    }

    ConfigData* data_ = nullptr;
};

// Fixes the arithmetic of expressions, including results that differ from C. A leading zero does
// not mean octal (010 is 10), an empty value counts as 1, and text after a complete operand is
// ignored, as in "5 6".
TEST_F(ConfigValues, IntegerExpressions)
{
    // Shifts and bitwise operators share one level and run from left to right: "1 | 2 << 3" is (1
    // | 2) << 3 = 24. Addition binds tighter: "2 & 1 + 2" is 2 & 3 = 2. Results wrap at 32 bits,
    // so 4294967297 becomes 1, and a shift by 33 acts as a shift by 1.
    const struct {
        const char* expression;
        int value;
    } cases[] = {
        {"0x10", 16},        {"x10", 16},           {"$10", 16},         {"0X1f", 31},
        {"010", 10},         {"1 + 2 * 3", 7},      {"1 << 4 | 1", 17},  {"1 | 2 << 3", 24},
        {"2 & 1 + 2", 2},    {"-(4)", -4},          {"", 1},             {"7 / 2", 3},
        {"-7 / 2", -3},      {"5 6", 5},            {"~0", -1},          {"{2 + 3} * 2", 10},
        {"= 4", 4},          {"-8 >> 1", -4},       {"1 << 33", 2},      {"6 ^ 3", 5},
        {"base + 4", 260},   {"[Other]base", 7},    {"[other]BASE * 2", 14},
        {"0x7fffffff + 1", INT_MIN},                {"-2147483648 / -1", INT_MIN},
        {"0x10000 * 0x10000", 0},                   {"4294967297", 1},   {"3 )", 3},
        {"2;junk", 2},       {"(1 + 2) * 3", 9},  {"x", 0},           {"$", 0},
    };
    for (const auto& c : cases) {
        // No case expects this number, so a call that reports success without storing a value is
        // caught.
        int value = -12345;
        EXPECT_EQ(evaluate(c.expression, &value), 0) << c.expression;
        EXPECT_EQ(value, c.value) << c.expression;
    }
}

// Syntax errors give 22 and unresolved references give 2, each with its message. The number in
// "unknown operation" is the character's code: 41 for ')' and 60 for '<'.
TEST_F(ConfigValues, ExpressionErrorsGiveTheirNumberAndMessage)
{
    const struct {
        const char* expression;
        int code;
        const char* message;
    } cases[] = {
        {"7 / 0", 22, "3 KVConfig.getbracket() - syntax error, division by 0\n"},
        {"(1 + 2", 22, "3 KVConfig.getbracket() - syntax error, expecting ')'\n"},
        {"{1", 22, "3 KVConfig.getbracket() - syntax error, expecting '}'\n"},
        {"1 + )", 22, "3 KVConfig.getbracket() - syntax error, unknown operation (41)\n"},
        {"< 1", 22, "3 KVConfig.getbracket() - syntax error, unknown operation (60)\n"},
        {"5 nosuchkey", 2, "3 KVConfig.gettoken() - cannot resolve reference to nosuchkey\n"},
        {"[Nowhere]base", 2, "3 KVConfig.gettoken() - cannot resolve reference to [Nowhere]base\n"},
        {"1 + !", 2, "3 KVConfig.gettoken() - cannot resolve reference to \n"},
        {"()", 22, "3 KVConfig.getbracket() - syntax error, unknown operation (41)\n"},
    };
    for (const auto& c : cases) {
        int value = -12345;
        const utility_test::LogCapture capture;
        // Cleared so that the code left by the previous case cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(evaluate(c.expression, &value), c.code) << c.expression;
        EXPECT_EQ(errno, c.code) << c.expression;
        // A failed evaluation must leave the caller's variable alone.
        EXPECT_EQ(value, -12345) << c.expression;
        const std::vector<std::string> messages = capture.messages();
        // Only the last message is compared; earlier ones do not matter.
        EXPECT_EQ(messages.empty() ? "" : messages.back(), c.message) << c.expression;
    }
}

// Endless references and 200 nested brackets must end in an error instead of exhausting the real
// stack, while 30 brackets still evaluate. The limit may therefore move only between these depths.
TEST_F(ConfigValues, NestingIsBoundedAndTheHandleStaysUsable)
{
    for (const char* key : {"self", "ping", "deep"}) {
        int value = -1;
        const utility_test::LogCapture capture;
        EXPECT_EQ(getint(data_, key, &value), 22) << key;
        EXPECT_EQ(value, -1);
        const std::vector<std::string> messages = capture.messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "3 KVConfig.getbracket() - stack overflow\n");
    }
    // The same handle is used after the failures, to show that they leave no nesting count or
    // other state behind.
    int value = 0;
    EXPECT_EQ(getint(data_, "nested", &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(getint(data_, "base", &value), 0);
    EXPECT_EQ(value, 256);
}

// A null handle is reported just like a missing key. getint looks up the key before it checks the
// output pointer, so a null pointer with an existing key gives 22, not 2.
TEST_F(ConfigValues, MissingKeysAndHandles)
{
    int value = 5;
    char buffer[8];
    char* text = nullptr;
    unsigned length = 0;
    errno = 0;
    EXPECT_EQ(getint(data_, "absent", &value), 2);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(getint(nullptr, "base", &value), 2);
    EXPECT_EQ(getint(data_, "base", nullptr), 22);
    EXPECT_EQ(getstr(data_, "absent", buffer, sizeof buffer), 2);
    EXPECT_EQ(getstr(nullptr, "text", buffer, sizeof buffer), 2);
    EXPECT_EQ(getlongstr(data_, "absent", &text, &length), 2);
    EXPECT_EQ(getlongstr(nullptr, "text", &text, &length), 2);
    errno = 0;
    // getlist returns -1 for any failure, so the reason has to be read from errno.
    EXPECT_EQ(getlist(data_, "absent", 1, &value), -1);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(getlist(nullptr, "list", 1, &value), -1);
    // One check after all the calls covers them together: none may have written to value or text.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(text, nullptr);
}

TEST_F(ConfigValues, StringsIntoBuffersAndBlocks)
{
    // Five bytes hold the letters of "hello" but not its closing zero; six are enough.
    char exact[5];
    const utility_test::LogCapture capture;
    errno = 0;
    EXPECT_EQ(getstr(data_, "text", exact, sizeof exact), 7);
    EXPECT_EQ(errno, 7);
    char fits[6];
    EXPECT_EQ(getstr(data_, "text", fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "hello");

    char* text = nullptr;
    unsigned length = 0;
    // The upper-case key finds the lower-case entry, as names are compared without regard to case.
    EXPECT_EQ(getlongstr(data_, "TEXT", &text, &length), 0);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(length, 5u);
    cfg_freestr(text);
    errno = 0;
    EXPECT_EQ(getlongstr(data_, "text", nullptr, &length), 9);
    EXPECT_EQ(errno, 9);
    const std::vector<std::string> messages = capture.messages();
    // Only the two refused calls may log; the successful ones in between stay silent.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "3 KVConfig.cfg:getstr(text): result buffer too small, got 5 bytes, need 5 bytes\n");
    char where[32];
    // The address differs from run to run, so the expected text is built with the same %p format.
    // "(nil)" is how glibc prints a null pointer.
    std::snprintf(where, sizeof where, "%p", static_cast<void*>(&length));
    EXPECT_EQ(messages[1], "3 KVConfig.cfg:getlongstr(text): bad parameters ppszResult ((nil)), piResultLen(" +
                               std::string(where) + ")\n");
}

TEST_F(ConfigValues, ListsOfMixedItems)
{
    // The start values 2, 8 and 4 ask for int, string and int. The list has three items, so the
    // fourth destination is not read and keeps its 4.
    int first = 2;
    int second = 2;
    char* third = reinterpret_cast<char*>(8);
    int fourth = 4;
    EXPECT_EQ(getlist(data_, "list", 4, &first, &second, &third, &fourth), 3);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_STREQ(third, "abc");
    EXPECT_EQ(fourth, 4);
    cfg_freestr(third);
    // The unused marker and null must both be accepted without freeing anything.
    cfg_freestr(reinterpret_cast<char*>(8));
    cfg_freestr(nullptr);
}

// Uses a text of its own, with one key for each rule: byte items, escaped separators, skipped
// items, a failing item and a final ';'.
TEST(ConfigList, ItemTypesEscapesAndErrors)
{
    ConfigData* data = nullptr;
    ASSERT_EQ(cfg_initstr(&data, "bytes = 0x1ff; 2 + 3\n"
                                 "strings =   a\\;b ;; c \\ d  \n"
                                 "skip = 1;2;3\n"
                                 "bad = 7;nosuchkey;9\n"
                                 "trailing = 5;\n"),
              0);
    // As unsigned char, 1 selects a byte item; 0x1ff is then cut to 0xff.
    unsigned char low = 1;
    unsigned char sum = 1;
    EXPECT_EQ(getlist(data, "bytes", 2, &low, &sum), 2);
    EXPECT_EQ(low, 0xff);
    EXPECT_EQ(sum, 5);

    char* a = reinterpret_cast<char*>(8);
    char* b = reinterpret_cast<char*>(8);
    char* c = reinterpret_cast<char*>(8);
    EXPECT_EQ(getlist(data, "strings", 3, &a, &b, &c), 3);
    EXPECT_STREQ(a, "a\\;b ");
    EXPECT_STREQ(b, "");
    EXPECT_STREQ(c, "c \\ d");
    for (char* s : {a, b, c}) {
        cfg_freestr(s);
    }

    // Zero is no item type, so this variable is left alone. Like the null after it, it uses up an
    // item, which puts the 3 into last.
    int untouched = 0;
    int last = 2;
    EXPECT_EQ(getlist(data, "skip", 3, &untouched, nullptr, &last), 3);
    EXPECT_EQ(untouched, 0);
    EXPECT_EQ(last, 3);

    // The first item is stored before the second fails, and it is not rolled back.
    int good = 2;
    int failed = 2;
    errno = 0;
    EXPECT_EQ(getlist(data, "bad", 2, &good, &failed), -1);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(good, 7);
    EXPECT_EQ(failed, 2);

    // Nothing follows the last ';', so there is no second item and two keeps its start value.
    int one = 2;
    int two = 2;
    EXPECT_EQ(getlist(data, "trailing", 2, &one, &two), 1);
    EXPECT_EQ(one, 5);
    EXPECT_EQ(two, 2);
    cfg_free(&data);
}

}  // namespace
