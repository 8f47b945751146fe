/*
 * Runs the registry readers, writers and deleters against a store in a temporary folder. The
 * fixture points HARVOX_REGISTRY_DIR at that folder before its first registry call and keeps one
 * key open, through which the tests plant values. The functions under test get the root and a path
 * instead, so they open and close the key themselves. Besides results, the tests pin the exact log
 * lines, which the capture hands over with the level in front ("5 " or "3 "), and check that
 * outputs keep their value on failure.
 */
#include "paddriver/support/pad_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/registry_narrow.h"
#include "platform/testing/temporary_folder.h"
#include "utility/oshdr.h"
#include "utility/testing/log_capture.h"

namespace {

// The key that SetUp creates; the wide readers need the same path spelled as a UTF-16 literal, so
// both have to change together.
const char kPath[] = "Software\\QUORVEL\\Pads\\Tavrine";

HxRegKey machine()
{
    return hx_reg_root(HX_REG_LOCAL_MACHINE);
}

// A registry store of the test's own with one key to fill.
class PadRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before any registry call of the test, or the key would be created in another
        // store.
        setenv("HARVOX_REGISTRY_DIR", mFolder.path().c_str(), 1);
        ASSERT_EQ(hx_reg_create_key(machine(), kPath, HX_REG_ACCESS_ALL, &mKey, nullptr), 0);
    }
    // Runs before the members are destroyed, so the key is closed while mFolder still exists.
    void TearDown() override { hx_reg_close_key(mKey); }

    // Takes raw bytes, so a test decides byte order, size and type itself, including ones the
    // writers under test never produce.
    void set(const char* name, uint32_t type, const std::vector<unsigned char>& bytes)
    {
        ASSERT_EQ(hx_reg_set_value(mKey, name, type, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    void setText(const char* name, const std::string& text, uint32_t type = HX_REG_SZ)
    {
        // The size counts the terminator, as WriteRegistryKeyString stores it too.
        ASSERT_EQ(hx_reg_set_value_narrow(mKey, name, type, text.c_str(), static_cast<uint32_t>(text.size() + 1)), 0);
    }

    // A new fixture object is made for each test, so each gets its own folder and no values are
    // left over from another.
    harvox::testing::TemporaryFolder mFolder{"pad_registry_test"};
    HxRegKey mKey = nullptr;
};

TEST_F(PadRegistry, IntegerReadersTakeDwordsAndNumberTexts)
{
    set("dword", HX_REG_DWORD, {0x02, 0x01, 0x00, 0x00});
    set("big", HX_REG_DWORD_BIG_ENDIAN, {0x00, 0x00, 0x01, 0x02});
    // Five bytes with the terminator, more than the reader's four-byte query holds, so this takes
    // the path where the query fails but the type still says text.
    setText("hex", "0x1F");
    // Exactly four bytes with the terminator: the same branch is reached, this time with a query
    // that succeeds.
    setText("suffix", "1Fh");
    setText("negative", " -12");
    setText("expand", "%HARVOX_PAD_NUMBER%", HX_REG_EXPAND_SZ);
    // Setting the variable after the value is stored is fine, because the expansion happens at the
    // read.
    setenv("HARVOX_PAD_NUMBER", "7", 1);
    const struct {
        const char* name;
        int value;
    } cases[] = {{"dword", 0x102}, {"big", 0x102}, {"hex", 31}, {"suffix", 31}, {"negative", -12}, {"expand", 7}};
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(ReadRegistryKeyInt(machine(), kPath, c.name, &value), 0) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        int wide = 0;
        // Widens the name character by character, which is enough for these ASCII names.
        const std::u16string wideName(c.name, c.name + std::char_traits<char>::length(c.name));
        EXPECT_EQ(ReadRegistryInt(machine(), u"Software\\QUORVEL\\Pads\\Tavrine", wideName.c_str(), &wide), 0);
        EXPECT_EQ(wide, c.value) << c.name;
    }
}

TEST_F(PadRegistry, IntegerReadersRefuseOtherValues)
{
    // Each value is refused at a different step: "abc" is a text but no number, the eight bytes of
    // the qword do not fit the four-byte query, and the binary value fits exactly, so only its
    // type rules it out.
    setText("word", "abc");
    set("qword", HX_REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    set("binary", HX_REG_BINARY, {1, 2, 3, 4});
    const struct {
        const char* name;
        const char* line;  // the line after "5 ", or null for none
    } cases[] = {
        {"word", nullptr},
        {"qword", "PadUtils.ReadRegistryKeyInt(Software\\QUORVEL\\Pads\\Tavrine\\qword): cannot read registry entry, "
                  "rc = 234\n"},
        {"binary", "PadUtils.ReadRegistryKeyInt(Software\\QUORVEL\\Pads\\Tavrine\\binary): unsupported registry "
                   "entry type (3)\n"},
        {"missing", "PadUtils.ReadRegistryKeyInt(Software\\QUORVEL\\Pads\\Tavrine\\missing): cannot read "
                    "registry entry, rc = 2\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that the last message belongs to this case.
        const utility_test::LogCapture capture;
        // A value that no case could produce by accident shows whether a failing reader wrote to
        // it.
        int value = 55;
        EXPECT_EQ(ReadRegistryKeyInt(machine(), kPath, c.name, &value), -1) << c.name;
        EXPECT_EQ(value, 55) << c.name;  // untouched
        if (c.line != nullptr) {
            ASSERT_FALSE(capture.messages().empty()) << c.name;
            EXPECT_EQ(capture.messages().back(), std::string("5 ") + c.line);
        }
    }
    // A missing key fails at the open ("cannot find"), a missing value at the query ("cannot
    // read"); both carry rc 2.
    const utility_test::LogCapture capture;
    int value = 0;
    EXPECT_EQ(ReadRegistryKeyInt(machine(), "Software\\Nowhere", "x", &value), -1);
    EXPECT_EQ(capture.messages().back(),
              "5 PadUtils.ReadRegistryKeyInt(Software\\Nowhere\\x): cannot find registry entry, rc = 2\n");
}

TEST_F(PadRegistry, TextReadersAndTheirLimits)
{
    // With the terminator 4097 bytes, too many for the readers with the fixed buffer; 4095
    // characters would be the longest they take.
    const std::string long4096(4096, 'L');
    setText("long", long4096);
    setText("short", "abcdef");
    set("dword", HX_REG_DWORD, {1, 0, 0, 0});

    char buffer[4096];
    std::string text;
    {
        const utility_test::LogCapture capture;
        EXPECT_EQ(ReadRegistryKeyString(machine(), kPath, "long", buffer, sizeof buffer), nullptr);
        EXPECT_EQ(ReadRegistryString(machine(), kPath, "long", text), -1);
        // One line from each of the two readers; the second is compared in full.
        ASSERT_EQ(capture.messages().size(), 2u);
        EXPECT_EQ(capture.messages()[1],
                  "5 PadUtils.ReadRegistryString(Software\\QUORVEL\\Pads\\Tavrine\\long): cannot read registry "
                  "entry, rc = 234\n");
    }
    // The reader without a limit returns the same value whole, and its length counts the
    // terminator: 4096 + 1.
    char* block = nullptr;
    int length = 0;
    ASSERT_NE(ReadRegistryKeyString1(machine(), kPath, "long", &block, &length), nullptr);
    EXPECT_EQ(length, 4097);
    EXPECT_EQ(std::string(block), long4096);
    _FreeMem(&block);

    {
        const utility_test::LogCapture capture;
        // Six bytes hold the letters but not the terminator, so the read is refused rather than
        // cut short.
        EXPECT_EQ(ReadRegistryKeyString(machine(), kPath, "short", buffer, 6), nullptr);
        EXPECT_EQ(capture.messages().back(),
                  "5 PadUtils.ReadRegistryKeyString(Software\\QUORVEL\\Pads\\Tavrine\\short): Buffer too small, got 6 "
                  "bytes, need 6 bytes\n");
    }
    // One byte more is enough, which fixes the limit from both sides.
    EXPECT_STREQ(ReadRegistryKeyString(machine(), kPath, "short", buffer, 7), "abcdef");

    const utility_test::LogCapture capture;
    EXPECT_EQ(ReadRegistryString(machine(), kPath, "dword", text), -1);
    EXPECT_EQ(ReadRegistryKeyString1(machine(), kPath, "dword", &block, &length), nullptr);
    // The reader had already allocated a block when it saw the type, so a null here shows that it
    // was released and no stale pointer is left with the caller.
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(capture.messages()[0],
              "5 PadUtils.ReadRegistryString(Software\\QUORVEL\\Pads\\Tavrine\\dword): not a string value (4)\n");
}

TEST_F(PadRegistry, ExpandableTextsComeBackExpanded)
{
    // Long enough that the expanded text, 305 + 8 = 313 characters, outgrows the block sized for
    // the 15 stored bytes and forces ReadRegistryKeyString1 to allocate again.
    const std::string temp = "/tmp/" + std::string(300, 't');
    setenv("TEMP", temp.c_str(), 1);
    setText("path", "%TEMP%\\pad.bmp", HX_REG_EXPAND_SZ);
    const std::string expected = temp + "\\pad.bmp";

    char buffer[4096];
    EXPECT_EQ(std::string(ReadRegistryKeyString(machine(), kPath, "path", buffer, sizeof buffer)), expected);
    std::string text;
    EXPECT_EQ(ReadRegistryString(machine(), kPath, "path", text), 0);
    EXPECT_EQ(text, expected);
    std::u16string wide;
    EXPECT_EQ(ReadRegistryString(machine(), u"Software\\QUORVEL\\Pads\\Tavrine", u"path", wide), 0);
    // Comparing sizes works because the text is plain ASCII: one UTF-16 unit for each byte.
    EXPECT_EQ(wide.size(), expected.size());

    char* block = nullptr;
    int length = 0;
    ASSERT_NE(ReadRegistryKeyString1(machine(), kPath, "path", &block, &length), nullptr);
    EXPECT_EQ(length, static_cast<int>(expected.size() + 1));  // longer than the stored text
    EXPECT_EQ(std::string(block), expected);
    _FreeMem(&block);
    // The environment belongs to the whole process and would otherwise reach the tests that run
    // later.
    unsetenv("TEMP");
}

TEST_F(PadRegistry, WritersCreateMissingKeysAndRoundTrip)
{
    // Neither "New" nor "Deep" exists yet, so the writer has to create both levels. The text holds
    // a two-byte UTF-8 character, which has to survive the narrow conversion both ways.
    EXPECT_EQ(WriteRegistryKeyString(machine(), "Software\\New\\Deep", "name", "caf\xc3\xa9"), 1);
    std::string text;
    EXPECT_EQ(ReadRegistryString(machine(), "Software\\New\\Deep", "name", text), 0);
    EXPECT_EQ(text, "caf\xc3\xa9");
    // A negative number checks that all four bytes are written and read back: -2 is stored as FE
    // FF FF FF.
    EXPECT_EQ(WriteRegistryKeyInt(machine(), "Software\\New", "count", -2), 1);
    int value = 0;
    EXPECT_EQ(ReadRegistryKeyInt(machine(), "Software\\New", "count", &value), 0);
    EXPECT_EQ(value, -2);
    // The first character needs a surrogate pair, so three units have to come back unchanged.
    EXPECT_EQ(WriteRegistryKeyString(machine(), u"Software\\Wide", u"w", u"\U0001F600x"), 1);
    std::u16string wide;
    EXPECT_EQ(ReadRegistryString(machine(), u"Software\\Wide", u"w", wide), 0);
    EXPECT_EQ(wide, u"\U0001F600x");

    EXPECT_EQ(DeleteRegistryValue(machine(), "Software\\New", "count"), 0);
    const utility_test::LogCapture capture;
    // The value is gone after the first call, so the second one fails in the delete step and not
    // in the open; the line names the value, not the path.
    EXPECT_EQ(DeleteRegistryValue(machine(), "Software\\New", "count"), -1);
    EXPECT_EQ(capture.messages().back(), "3 PadUtils.DeleteRegistryValue(count): cannot delete registry value, rc = 2\n");
}

TEST_F(PadRegistry, DeleteKeyRemovesTwoLevelsAndReportsAMissingKey)
{
    // Builds a tree with a key two levels below the one deleted and values on several levels; the
    // writers create the keys in between.
    ASSERT_EQ(WriteRegistryKeyInt(machine(), "Software\\Tree\\A\\A1", "v", 1), 1);
    ASSERT_EQ(WriteRegistryKeyInt(machine(), "Software\\Tree\\A", "v", 2), 1);
    ASSERT_EQ(WriteRegistryKeyInt(machine(), "Software\\Tree\\B", "v", 3), 1);
    ASSERT_EQ(WriteRegistryKeyString(machine(), "Software\\Tree", "w", "x"), 1);
    EXPECT_EQ(DeleteRegistryKey(machine(), "Software\\Tree"), 0);
    HxRegKey key = nullptr;
    EXPECT_EQ(hx_reg_open_key(machine(), "Software\\Tree", HX_REG_ACCESS_READ, &key), 2);
    // The parent has to survive: only the last part of the path is deleted.
    EXPECT_EQ(hx_reg_open_key(machine(), "Software", HX_REG_ACCESS_READ, &key), 0);
    hx_reg_close_key(key);

    const utility_test::LogCapture capture;
    EXPECT_EQ(DeleteRegistryKey(machine(), "Software\\Tree"), -1);
    // A key that cannot be opened ends the call at once, with a single line and no attempt to
    // delete anything.
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0],
              "3 DeleteRegistryKey(HKLM\\Software\\Tree): RegOpenKey(Software\\Tree) returns 2 (0x2)\n");
}

TEST(RootKeyName, NamesThePredefinedRoots)
{
    EXPECT_STREQ(rootKeyName(hx_reg_root(HX_REG_CLASSES_ROOT)), "HKCR");
    EXPECT_STREQ(rootKeyName(hx_reg_root(HX_REG_CURRENT_USER)), "HKCU");
    EXPECT_STREQ(rootKeyName(hx_reg_root(HX_REG_LOCAL_MACHINE)), "HKLM");
    EXPECT_STREQ(rootKeyName(hx_reg_root(HX_REG_USERS)), "HKU");
    EXPECT_STREQ(rootKeyName(hx_reg_root(HX_REG_CURRENT_CONFIG)), "HKCC");
    // A null key must not match any root.
    EXPECT_STREQ(rootKeyName(nullptr), "??");
}

}  // namespace
