/*
 * Tests the registry wrappers against a real store kept in a temporary folder. The fixture makes
 * one writable key, Software\Test, before each test; the tests write through it, or through raw
 * store calls where the wrappers would not produce the bytes wanted, and read back with
 * RegistryValue. Besides plain round trips they pin down which result code each failure gives,
 * what a failed call leaves unchanged, and how a buffer kept from one query affects the next.
 */
#include "foundation/base/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/registry/registry_store.h"
#include "platform/testing/temporary_folder.h"

namespace de::quorvel::nubex {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first registry call of the test, so that its keys go to the test's own
        // folder.
        setenv("HARVOX_REGISTRY_DIR", mFolder.c_str(), 1);
        ASSERT_EQ(mRoot.setRoot(ConstRegistryKey::kLocalMachine), kRegistryOk);
        ASSERT_EQ(mKey.create(mRoot, "Software\\Test", nullptr, nullptr), kRegistryOk);
    }

    // Stores raw bytes under a type the wrappers cannot write themselves.
    void setRaw(const char* name, uint32_t type, const std::string& bytes)
    {
        // Uses a handle of its own beside mKey. A failed ASSERT leaves only this helper, and the
        // test that called it goes on.
        HxRegKey key = nullptr;
        ASSERT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Software\\Test", HX_REG_ACCESS_ALL, &key), 0);
        ASSERT_EQ(hx_reg_set_value(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        hx_reg_close_key(key);
    }

    // Declared before mFolder, which is initialized from its path; members are built in the order
    // of their declaration.
    harvox::testing::TemporaryFolder mTemporary{"registry_test"};
    const std::string mFolder = mTemporary.path();
    ConstRegistryKey mRoot;
    RegistryKey mKey;
};

TEST_F(RegistryTest, RootsAndClosedKeys)
{
    ConstRegistryKey key;
    // 3 is the first number past kClassesRoot. The key stays closed, which the next open does not
    // mind, since only the parent's state counts.
    EXPECT_EQ(key.setRoot(3), kRegistryInvalidArgument);
    ConstRegistryKey closed;
    EXPECT_EQ(key.open(closed, "Software"), kRegistryNotOpen);
    RegistryKey writable;
    EXPECT_EQ(writable.setDwordValue("x", 1), kRegistryNotOpen);
    EXPECT_EQ(writable.setStringValue("x", "y"), kRegistryNotOpen);
    EXPECT_EQ(writable.deleteSubKey("x"), kRegistryNotOpen);
    RegistryValue value;
    EXPECT_EQ(value.query(closed, "x"), kRegistryNotOpen);
    EXPECT_EQ(key.open(mRoot, nullptr), kRegistryInvalidArgument);
    EXPECT_EQ(mKey.setStringValue(nullptr, "y"), kRegistryInvalidArgument);
    EXPECT_EQ(mKey.setStringValue("x", nullptr), kRegistryInvalidArgument);
    EXPECT_EQ(value.query(mKey, nullptr), kRegistryInvalidArgument);
    for (int root : {ConstRegistryKey::kLocalMachine, ConstRegistryKey::kCurrentUser,
                     ConstRegistryKey::kClassesRoot}) {
        EXPECT_EQ(key.setRoot(root), kRegistryOk);
    }
}

TEST_F(RegistryTest, FailedOpenKeepsThePreviousKey)
{
    ASSERT_EQ(mKey.setStringValue("v", "kept"), kRegistryOk);
    ConstRegistryKey key;
    // The spelling differs from the fixture's key in case only, so this also shows that key names
    // match regardless of case.
    ASSERT_EQ(key.open(mRoot, "SOFTWARE\\test"), kRegistryOk);
    // The failed open must not close or replace the handle of the open before it; the query below
    // reads through that handle.
    EXPECT_EQ(key.open(mRoot, "Software\\Missing"), kRegistryNotFound);
    EXPECT_EQ(key.getLastError(), 2u);
    RegistryValue value;
    ASSERT_EQ(value.query(key, "v"), kRegistryOk);
    EXPECT_STREQ(value.getString(), "kept");

    ConstRegistryKey self;
    ASSERT_EQ(self.setRoot(ConstRegistryKey::kLocalMachine), kRegistryOk);
    EXPECT_EQ(self.open(self, "Software"), kRegistryOk);  // a root opens its sub-key in its own place
    // Here the key replaces an opened handle, not a root: Software has to stay open until Test has
    // been opened under it.
    EXPECT_EQ(self.open(self, "Test"), kRegistryOk);
    EXPECT_EQ(value.query(self, "v"), kRegistryOk);
}

TEST_F(RegistryTest, CreateTellsWhetherTheKeyIsNew)
{
    RegistryKey key;
    bool created = false;
    EXPECT_EQ(key.create(mRoot, "Software\\New", nullptr, &created), kRegistryOk);
    EXPECT_TRUE(created);
    // Opening the existing key is a success as well; only the flag tells the two cases apart.
    EXPECT_EQ(key.create(mRoot, "Software\\New", nullptr, &created), kRegistryOk);
    EXPECT_FALSE(created);
}

TEST_F(RegistryTest, ReadOnlyKeysCannotWrite)
{
    RegistryKey key;
    // The inherited open asks for read access even on a RegistryKey, so the store refuses the
    // write.
    ASSERT_EQ(key.open(mRoot, "Software\\Test"), kRegistryOk);
    EXPECT_EQ(key.setDwordValue("x", 1), kRegistryAccessDenied);
    EXPECT_EQ(key.getLastError(), 5u);
    ASSERT_EQ(key.openWritable(mRoot, "Software\\Test"), kRegistryOk);
    EXPECT_EQ(key.setDwordValue("x", 1), kRegistryOk);
    // A success overwrites the 5 left by the refused write.
    EXPECT_EQ(key.getLastError(), 0u);
}

TEST_F(RegistryTest, StringsReadBackAsWritten)
{
    RegistryValue value;
    for (const std::string text : {"abc", "", "Grüße €"}) {
        ASSERT_EQ(mKey.setStringValue("s", text.c_str()), kRegistryOk);
        ASSERT_EQ(value.query(mKey, "s"), kRegistryOk);
        EXPECT_EQ(value.getType(), RegistryValue::kString);
        EXPECT_EQ(std::string(value.getString()), text);
    }
    // This byte has no conversion, so the call ends before anything reaches the store.
    EXPECT_EQ(mKey.setStringValue("s", "\xff"), kRegistryBadData);
}

TEST_F(RegistryTest, TheBufferIsReusedForAShorterString)
{
    RegistryValue value;
    ASSERT_EQ(mKey.setStringValue("long", std::string(300, 'x').c_str()), kRegistryOk);
    ASSERT_EQ(mKey.setStringValue("short", "ab"), kRegistryOk);
    ASSERT_EQ(value.query(mKey, "long"), kRegistryOk);
    EXPECT_EQ(std::string(value.getString()), std::string(300, 'x'));
    // The buffer still holds the long string's bytes behind "ab"; the text must end by the size
    // read, not by the buffer's size.
    ASSERT_EQ(value.query(mKey, "short"), kRegistryOk);
    EXPECT_STREQ(value.getString(), "ab");
    ASSERT_EQ(value.query(mKey, "long"), kRegistryOk);
    EXPECT_EQ(std::string(value.getString()), std::string(300, 'x'));
}

TEST_F(RegistryTest, RawValuesAndTheirResults)
{
    // Three UTF-16 units, low byte first, with no NUL unit at the end.
    setRaw("unterminated", HX_REG_SZ, std::string("a\0b\0c\0", 6));
    setRaw("expand", HX_REG_EXPAND_SZ, std::string("%\0X\0%\0\0\0", 8));
    setRaw("odd", HX_REG_SZ, std::string("a\0b", 3));
    setRaw("multi", HX_REG_MULTI_SZ, std::string("a\0\0\0\0\0", 6));
    setRaw("qword", HX_REG_QWORD, std::string(8, '\1'));
    setRaw("shortDword", HX_REG_DWORD, std::string(2, '\1'));
    setRaw("binary", HX_REG_BINARY, std::string("\1\2\3", 3));
    // The unit 0xD800 followed by a NUL: half of a surrogate pair, which is no valid text although
    // size and ending are right.
    setRaw("surrogate", HX_REG_SZ, std::string("\0\xd8\0\0", 4));
    ASSERT_EQ(mKey.setDwordValue("dword", 0x01020304), kRegistryOk);

    // One object serves these queries in turn. The first leaves it a buffer of 8 bytes, 6 read and
    // 2 for the added NUL, and none of the later values is larger.
    RegistryValue value;
    EXPECT_EQ(value.query(mKey, "unterminated"), kRegistryOk);
    EXPECT_STREQ(value.getString(), "abc");
    EXPECT_EQ(value.query(mKey, "expand"), kRegistryOk);
    EXPECT_EQ(value.getType(), RegistryValue::kExpandString);
    EXPECT_STREQ(value.getString(), "%X%");
    EXPECT_EQ(value.query(mKey, "dword"), kRegistryOk);
    EXPECT_EQ(value.getType(), RegistryValue::kDword);
    EXPECT_EQ(value.getDword(), 0x01020304u);
    // The text of the earlier queries must not show through once the value is a number.
    EXPECT_EQ(value.getString(), nullptr);
    EXPECT_EQ(value.query(mKey, "binary"), kRegistryOk);
    EXPECT_EQ(value.getType(), RegistryValue::kBinary);
    EXPECT_EQ(value.query(mKey, "odd"), kRegistryBadData);
    EXPECT_EQ(value.query(mKey, "multi"), kRegistryBadData);
    EXPECT_EQ(value.query(mKey, "qword"), kRegistryBadData);
    EXPECT_EQ(value.query(mKey, "surrogate"), kRegistryBadData);
    // The type was cleared before the failed conversion, so nothing of the binary value read
    // earlier remains.
    EXPECT_EQ(value.getType(), RegistryValue::kNothing);
    EXPECT_EQ(value.query(mKey, "missing"), kRegistryNotFound);
    EXPECT_EQ(value.getLastError(), 2u);

    // A short DWORD read through a large buffer is unusable data; read
    // without one the size check refuses it as a failure.
    EXPECT_EQ(value.query(mKey, "shortDword"), kRegistryBadData);
    // With no buffer yet, the first call only learns the size 2, which is not 4, so the value is
    // never read.
    RegistryValue fresh;
    EXPECT_EQ(fresh.query(mKey, "shortDword"), kRegistryFailed);
}

TEST_F(RegistryTest, DeleteSubKey)
{
    RegistryKey key;
    ASSERT_EQ(key.create(mKey, "Child", nullptr, nullptr), kRegistryOk);
    EXPECT_EQ(mKey.deleteSubKey("Child"), kRegistryOk);
    // The second try finds nothing, which proves that the first one removed the key.
    EXPECT_EQ(mKey.deleteSubKey("Child"), kRegistryNotFound);
    EXPECT_EQ(mKey.deleteSubKey(nullptr), kRegistryInvalidArgument);
}

}  // namespace
}  // namespace de::quorvel::nubex
