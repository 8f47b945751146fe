/*
 * Drives the C interface of the registry store against real files, and checks the expansion of
 * environment strings at the end. The fixture points HARVOX_REGISTRY_DIR below a temporary folder
 * before each test and closes the collected handles after it, so the machine's own store stays out
 * of play. Most tests go only through hx_reg_* calls. Those about damage, old versions, links and
 * permissions also change HKLM.reg, its lock or its folder directly, and then use a handle opened
 * earlier or open a new one. Two tests fork, because the lock has to work between processes.
 */
#include "platform/registry/registry_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text/environment_strings.h"
#include "platform/base/error_numbers.h"
#include "platform/testing/temporary_folder.h"

namespace {

// Widens each byte with a zero high byte, which is right for ASCII only, and ends with a NUL unit:
// "abc" gives 3 * 2 + 2 = 8 bytes.
std::string utf16(const std::string& ascii)
{
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out + std::string(2, '\0');
}

// Each test gets a new fixture object, so the list of handles to close starts empty every time.
class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the first store call of a test. The "registry" folder itself is not
        // made here, so a test that writes a store file by hand has to make the folder first.
        setenv("HARVOX_REGISTRY_DIR", (mFolder + "/registry").c_str(), 1);
    }
    void TearDown() override
    {
        for (const HxRegKey key : mOpened) {
            hx_reg_close_key(key);
        }
    }

    // Creates the path below HKLM unless a parent is given. As the method returns a value it can
    // only use EXPECT, so after a failure the test goes on with a null handle.
    HxRegKey create(const char* path, unsigned access = HX_REG_ACCESS_ALL, HxRegKey parent = nullptr)
    {
        HxRegKey key = nullptr;
        EXPECT_EQ(hx_reg_create_key(parent ? parent : hx_reg_root(HX_REG_LOCAL_MACHINE), path, access, &key,
                                    nullptr),
                  0);
        // A null handle from a failed create may go in too: closing it only returns
        // HX_ERROR_INVALID_HANDLE.
        mOpened.push_back(key);
        return key;
    }

    // Asks for the size with null data, then reads into a string of just that size. Either call
    // failing marks the test as failed.
    std::string query(HxRegKey key, const char* name, uint32_t* type = nullptr)
    {
        uint32_t size = 0;
        EXPECT_EQ(hx_reg_query_value(key, name, type, nullptr, &size), 0);
        std::string data(size, '\0');
        // For an empty value &data[0] is the string's own terminator, so the pointer is not null
        // and this remains a read instead of a second size query.
        EXPECT_EQ(hx_reg_query_value(key, name, type, &data[0], &size), 0);
        return data;
    }

    // Has to stay above mFolder: members are initialised in the order of declaration, and mFolder
    // takes its path from this one.
    harvox::testing::TemporaryFolder mTemporary{"registry_store_test"};
    const std::string mFolder = mTemporary.path();
    std::vector<HxRegKey> mOpened;
};

TEST_F(RegistryStoreTest, RootHandlesAreFixedAndUnknownRootsHaveNone)
{
    EXPECT_NE(hx_reg_root(HX_REG_LOCAL_MACHINE), nullptr);
    EXPECT_NE(hx_reg_root(HX_REG_CURRENT_USER), nullptr);
    EXPECT_NE(hx_reg_root(HX_REG_CLASSES_ROOT), nullptr);
    EXPECT_NE(hx_reg_root(HX_REG_USERS), nullptr);
    EXPECT_NE(hx_reg_root(HX_REG_CURRENT_CONFIG), nullptr);
    // The root numbers run from 0 to 4, so 5 and -1 are the nearest numbers outside on either
    // side.
    EXPECT_EQ(hx_reg_root(5), nullptr);
    EXPECT_EQ(hx_reg_root(-1), nullptr);
    EXPECT_EQ(hx_reg_close_key(hx_reg_root(HX_REG_LOCAL_MACHINE)), 0);
    EXPECT_EQ(hx_reg_close_key(nullptr), HX_ERROR_INVALID_HANDLE);
}

TEST_F(RegistryStoreTest, UsersAndCurrentConfigHaveFilesOfTheirOwn)
{
    const struct {
        int root;
        const char* file;
    } cases[] = {{HX_REG_USERS, "HKU.reg"}, {HX_REG_CURRENT_CONFIG, "HKCC.reg"}};
    for (const auto& c : cases) {
        create("Software\\Probe", HX_REG_ACCESS_ALL, hx_reg_root(c.root));
        std::ifstream file(mFolder + "/registry/" + c.file);
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The plain name can be searched for because letters are written to the file unescaped.
        EXPECT_NE(content.find("Probe"), std::string::npos) << c.file;
    }
    // Nothing was created under HKLM in this test, so finding the key there would mean that roots
    // share a file.
    HxRegKey key = nullptr;
    EXPECT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Software\\Probe", HX_REG_ACCESS_READ, &key), 2);
}

TEST_F(RegistryStoreTest, CreateTellsNewKeysAndOpenFindsThemIgnoringCase)
{
    HxRegKey key = nullptr;
    int created = -1;
    ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Software\\Quorvel\\Pads",
                                HX_REG_ACCESS_ALL, &key, &created),
              0);
    EXPECT_EQ(created, 1);
    hx_reg_close_key(key);
    // The same path in other letter case must lead to the existing key, which shows as created
    // turning from 1 to 0.
    ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "SOFTWARE\\quorvel\\PADS", HX_REG_ACCESS_ALL,
                                &key, &created),
              0);
    EXPECT_EQ(created, 0);
    hx_reg_close_key(key);
    ASSERT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "software\\QUORVEL", HX_REG_ACCESS_READ, &key), 0);
    char name[32];
    uint32_t size = sizeof name;
    ASSERT_EQ(hx_reg_enum_key(key, 0, name, &size), 0);
    EXPECT_STREQ(name, "Pads");  // the spelling of the first creation
    EXPECT_EQ(size, 4u);
    hx_reg_close_key(key);

    EXPECT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Software\\Missing", HX_REG_ACCESS_READ, &key),
              HX_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_CLASSES_ROOT), "Software", HX_REG_ACCESS_READ, &key),
              HX_ERROR_FILE_NOT_FOUND);  // the roots are apart
}

TEST_F(RegistryStoreTest, BadPathsAndArgumentsAreInvalidParameters)
{
    HxRegKey key = nullptr;
    const HxRegKey root = hx_reg_root(HX_REG_LOCAL_MACHINE);
    // The first three each contain an empty component (leading, trailing, doubled backslash); the
    // byte FF cannot occur in UTF-8.
    for (const char* path : {"\\a", "a\\", "a\\\\b", "\xff"}) {
        EXPECT_EQ(hx_reg_create_key(root, path, HX_REG_ACCESS_ALL, &key, nullptr), HX_ERROR_INVALID_PARAMETER)
            << path;
    }
    // One character over the limit of 255.
    EXPECT_EQ(hx_reg_create_key(root, std::string(256, 'k').c_str(), HX_REG_ACCESS_ALL, &key, nullptr),
              HX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(hx_reg_open_key(root, "a", HX_REG_ACCESS_READ, nullptr), HX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(hx_reg_open_key(nullptr, "a", HX_REG_ACCESS_READ, &key), HX_ERROR_INVALID_HANDLE);
    // An empty path names the key itself, which this call does not delete.
    EXPECT_EQ(hx_reg_delete_key(root, ""), HX_ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryStoreTest, EveryValueTypeKeepsItsBytes)
{
    HxRegKey key = create("Types");
    const std::string dword("\x01\x02\x03\x04", 4);
    const std::string qword("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // Two strings, each with its NUL unit: 4 bytes for "a" and 4 for "b".
    const std::string multi = utf16("a").substr(0, 4) + utf16("b");
    // The explicit length is needed because the first byte is zero and would end a C string at
    // once.
    const std::string binary("\x00\x09\n%\\\xff", 6);
    // The last name holds a tab, a backslash, a percent sign and a newline, all of which mean
    // something in the store file, so it comes back intact only if escaping and unescaping agree.
    // "empty" covers a value of no bytes.
    const struct {
        const char* name;
        uint32_t type;
        std::string data;
    } cases[] = {
        {"sz", HX_REG_SZ, utf16("abc")},       {"expand", HX_REG_EXPAND_SZ, utf16("%PATH%")},
        {"binary", HX_REG_BINARY, binary},     {"dword", HX_REG_DWORD, dword},
        {"big", HX_REG_DWORD_BIG_ENDIAN, dword}, {"multi", HX_REG_MULTI_SZ, multi},
        {"qword", HX_REG_QWORD, qword},        {"empty", HX_REG_SZ, std::string()},
        {"odd\tname\\with%specials\n", HX_REG_NONE, "x"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(hx_reg_set_value(key, c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), 0);
    }
    // Reading starts only after everything is written, so a later write that disturbs an earlier
    // value is noticed.
    for (const auto& c : cases) {
        // Not the number of a type used here, so a type left unset by the query fails the
        // comparison.
        uint32_t type = 99;
        EXPECT_EQ(query(key, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    uint32_t type = 0;
    EXPECT_EQ(query(key, "SZ", &type), utf16("abc"));
}

TEST_F(RegistryStoreTest, QueryIntoSmallBufferAsksForMoreData)
{
    HxRegKey key = create("Loop");
    const std::string text = utf16("a longer text than eight bytes");
    ASSERT_EQ(hx_reg_set_value(key, "v", HX_REG_SZ, text.data(), static_cast<uint32_t>(text.size())), 0);
    std::string buffer(8, '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    long result = 0;
    // The first pass offers 8 bytes for the 62 needed (30 characters and the NUL unit, 2 bytes
    // each). It returns HX_ERROR_MORE_DATA with size set to 62, and the second pass fits.
    while ((result = hx_reg_query_value(key, "v", nullptr, &buffer[0], &size)) == HX_ERROR_MORE_DATA) {
        EXPECT_EQ(size, text.size());
        buffer.resize(size);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(buffer, text);
    EXPECT_EQ(hx_reg_query_value(key, "missing", nullptr, nullptr, &size), HX_ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, ValuesEnumerateInOrderAndSubKeysAlphabetically)
{
    HxRegKey key = create("Enum");
    for (const char* sub : {"beta", "Alpha", "gamma"}) {
        create(sub, HX_REG_ACCESS_ALL, key);
    }
    // Neither ascending nor descending, so any sorting of the values would show.
    for (const char* value : {"z", "a", "M"}) {
        ASSERT_EQ(hx_reg_set_value(key, value, HX_REG_BINARY, "1", 1), 0);
    }
    std::vector<std::string> keys;
    char name[16];
    uint32_t size = sizeof name;
    // The size must be reset on each pass because the call replaces it with the name's length.
    // Otherwise "beta" would leave 4 behind, and "gamma" needs 6.
    for (uint32_t i = 0; hx_reg_enum_key(key, i, name, &size) == 0; ++i, size = sizeof name) {
        keys.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(hx_reg_enum_key(key, 3, name, &size), HX_ERROR_NO_MORE_ITEMS);
    size = 5;  // "Alpha" needs 6 bytes with its NUL
    EXPECT_EQ(hx_reg_enum_key(key, 0, name, &size), HX_ERROR_MORE_DATA);

    std::vector<std::string> values;
    char data[4];
    uint32_t type = 0;
    for (uint32_t i = 0;; ++i) {
        size = sizeof name;
        uint32_t dataSize = sizeof data;
        const long result = hx_reg_enum_value(key, i, name, &size, &type, data, &dataSize);
        if (result == HX_ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(type, static_cast<uint32_t>(HX_REG_BINARY));
        EXPECT_EQ(dataSize, 1u);
        values.push_back(name);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "M"}));
    uint32_t dataSize = 0;
    size = sizeof name;
    // A buffer is given, so a dataSize of 0 means too small and is not a size query; the needed
    // size, 1, comes back.
    EXPECT_EQ(hx_reg_enum_value(key, 0, name, &size, nullptr, data, &dataSize), HX_ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 1u);
}

TEST_F(RegistryStoreTest, DeletingValuesAndKeys)
{
    HxRegKey key = create("Del");
    HxRegKey child = create("Child\\Grandchild", HX_REG_ACCESS_ALL, key);
    ASSERT_EQ(hx_reg_set_value(key, "", HX_REG_SZ, nullptr, 0), 0);  // the default value
    uint32_t size = 0;
    // A null name and an empty one mean the same default value: it is set with "", read and
    // deleted with null, and then missing under "".
    EXPECT_EQ(hx_reg_query_value(key, nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(hx_reg_delete_value(key, nullptr), 0);
    EXPECT_EQ(hx_reg_delete_value(key, ""), HX_ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(hx_reg_delete_key(key, "Child"), HX_ERROR_ACCESS_DENIED);  // it has a sub-key
    // Only the last key of the path goes. "Child" stays, and can be deleted below now that it has
    // no sub-key.
    EXPECT_EQ(hx_reg_delete_key(key, "child\\GRANDCHILD"), 0);
    EXPECT_EQ(hx_reg_delete_key(key, "Child\\Grandchild"), HX_ERROR_FILE_NOT_FOUND);
    // The handle is still open but its key is gone. Writing must report that and not bring the key
    // back.
    EXPECT_EQ(hx_reg_set_value(child, "x", HX_REG_BINARY, "1", 1), HX_ERROR_KEY_DELETED);
    EXPECT_EQ(hx_reg_delete_key(key, "Child"), 0);
}

TEST_F(RegistryStoreTest, ReadOnlyHandlesCannotWrite)
{
    // Creates the key first, as opening does not make one.
    create("Ro");
    HxRegKey key = nullptr;
    ASSERT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Ro", HX_REG_ACCESS_READ, &key), 0);
    mOpened.push_back(key);
    EXPECT_EQ(hx_reg_set_value(key, "x", HX_REG_BINARY, "1", 1), HX_ERROR_ACCESS_DENIED);
    // The value "x" does not exist, so this also fixes the order of the checks: access is refused
    // before the value is looked for.
    EXPECT_EQ(hx_reg_delete_value(key, "x"), HX_ERROR_ACCESS_DENIED);
    HxRegKey sub = nullptr;
    // What counts is the parent's access; asking for full access to the new key does not help.
    EXPECT_EQ(hx_reg_create_key(key, "Sub", HX_REG_ACCESS_ALL, &sub, nullptr), HX_ERROR_ACCESS_DENIED);
}

TEST_F(RegistryStoreTest, CorruptStoreIsReportedAndNotOverwritten)
{
    create("K");
    const std::string file = mFolder + "/registry/HKLM.reg";
    // The temporary stream is destroyed at the end of the statement, so the text is in the file
    // before the next store call.
    std::ofstream(file) << "not a registry\n";
    HxRegKey key = nullptr;
    EXPECT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "K", HX_REG_ACCESS_READ, &key),
              HX_ERROR_REGISTRY_CORRUPT);
    // A change starts by reading the file, so damage stops it before anything is replaced. The
    // first line read back below confirms that.
    EXPECT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "K2", HX_REG_ACCESS_ALL, &key, nullptr),
              HX_ERROR_REGISTRY_CORRUPT);
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "not a registry");
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RegistryStoreTest, StoreCutShortIsReportedAndNotOverwritten)
{
    HxRegKey key = create("Cut\\Deeper");
    // 19 characters make 38 bytes, and the NUL unit brings them to the 40 passed here.
    ASSERT_EQ(hx_reg_set_value(key, "name", HX_REG_SZ, utf16("a value of 24 bytes").data(), 40), 0);
    ASSERT_EQ(hx_reg_set_value(key, "more", HX_REG_BINARY, "12345678", 8), 0);
    const std::string file = mFolder + "/registry/HKLM.reg";
    const std::string whole = readFile(file);
    // Cut at every length: only the whole file is a store.
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        // Length 0 leaves an existing but empty file, which has to count as corrupt and not as a
        // store without keys.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, length);
        uint32_t size = 0;
        // The handle was opened while the file was whole, so the error shows that a query reads
        // the file again.
        EXPECT_EQ(hx_reg_query_value(key, "name", nullptr, nullptr, &size), HX_ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(hx_reg_set_value(key, "more", HX_REG_BINARY, "x", 1), HX_ERROR_REGISTRY_CORRUPT);
        // ASSERT, so that the loop stops at the first length where the file was touched.
        ASSERT_EQ(readFile(file), whole.substr(0, length)) << "never overwritten";
    }
    std::string damaged = whole;
    // Keeps the length and the line syntax, and the key still folds to the same name, so only the
    // checksum can tell the difference.
    damaged[damaged.find("Deeper")] = 'd';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_EQ(hx_reg_set_value(key, "more", HX_REG_BINARY, "x", 1), HX_ERROR_REGISTRY_CORRUPT);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
    // With the whole file back, the old handle works again, and none of the refused writes of "x"
    // has landed.
    EXPECT_EQ(query(key, "more"), "12345678");
}

TEST_F(RegistryStoreTest, StoreWrittenWithoutEndLineIsStillRead)
{
    const std::string file = mFolder + "/registry/HKLM.reg";
    mkdir((mFolder + "/registry").c_str(), 0755);
    // A version 1 file has no end line. The value has type 3 (binary), and its data 6869 are the
    // hex digits of "hi".
    std::ofstream(file) << "harvox3-registry 1\nkey\tOld\nvalue\tv\t3\t6869\n";
    HxRegKey key = nullptr;
    ASSERT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "old", HX_REG_ACCESS_ALL, &key), 0);
    mOpened.push_back(key);
    EXPECT_EQ(query(key, "v"), "hi");
    // The next change writes the current version, which keeps it all.
    ASSERT_EQ(hx_reg_set_value(key, "w", HX_REG_BINARY, "!", 1), 0);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // file begins with the version 2 header.
    EXPECT_EQ(readFile(file).rfind("harvox3-registry 2\n", 0), 0u);
    EXPECT_EQ(query(key, "v"), "hi");
    EXPECT_EQ(query(key, "w"), "!");
}

TEST_F(RegistryStoreTest, LinkAtTheLockNameIsNeverFollowed)
{
    create("Linked");
    const std::string target = mFolder + "/planted";
    const std::string lock = mFolder + "/registry/HKLM.reg.lock";
    // The create above left a lock file behind; it has to go before a link can take its name.
    unlink(lock.c_str());
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    HxRegKey key = nullptr;
    EXPECT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Linked\\Sub", HX_REG_ACCESS_ALL, &key, nullptr),
              HX_ERROR_ACCESS_DENIED);
    struct stat status;
    // The target did not exist, so an open that followed the link and created the file would have
    // made it.
    EXPECT_NE(lstat(target.c_str(), &status), 0) << "nothing made where the link points";
    // A plain return and not a skip, since the first half has already been checked; the rest
    // applies to root only.
    if (geteuid() != 0)
        return;
    // A folder that root must not trust is refused before anything is made
    // in it.
    unlink(lock.c_str());
    ASSERT_EQ(chmod((mFolder + "/registry").c_str(), 0777), 0);
    EXPECT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Linked\\Sub", HX_REG_ACCESS_ALL, &key, nullptr),
              HX_ERROR_ACCESS_DENIED);
    EXPECT_NE(lstat(lock.c_str(), &status), 0);
    ASSERT_EQ(chmod((mFolder + "/registry").c_str(), 0755), 0);
}

TEST_F(RegistryStoreTest, RootRefusesStoreThatOthersControl)
{
    // Only root applies these ownership rules, and giving a file to another owner needs root as
    // well.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    HxRegKey key = create("Trust");
    ASSERT_EQ(hx_reg_set_value(key, "v", HX_REG_BINARY, "1", 1), 0);
    const std::string file = mFolder + "/registry/HKLM.reg";
    uint32_t size = 0;
    // Lets others write. Each change is undone before the next, so every refusal below has a
    // single cause: the file's mode, its owner, then the folder's mode.
    ASSERT_EQ(chmod(file.c_str(), 0646), 0);
    EXPECT_EQ(hx_reg_query_value(key, "v", nullptr, nullptr, &size), HX_ERROR_ACCESS_DENIED);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 0), 0);
    EXPECT_EQ(hx_reg_query_value(key, "v", nullptr, nullptr, &size), HX_ERROR_ACCESS_DENIED);
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((mFolder + "/registry").c_str(), 0777), 0);
    EXPECT_EQ(hx_reg_query_value(key, "v", nullptr, nullptr, &size), HX_ERROR_ACCESS_DENIED);
    ASSERT_EQ(chmod((mFolder + "/registry").c_str(), 0755), 0);
    // Succeeds on the same handle, so the earlier refusals left no lasting mark on it.
    EXPECT_EQ(hx_reg_query_value(key, "v", nullptr, nullptr, &size), 0);
}

TEST_F(RegistryStoreTest, AnotherProcessReadsWhatOneWrote)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, since a failure recorded in its copy of the test
    // framework would not reach the parent. _exit also skips destructors, so the child does not
    // tear down the fixture it shares with the parent.
    if (child == 0) {
        HxRegKey key = nullptr;
        const std::string text = utf16("from the child");
        const bool ok = hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Shared\\Key", HX_REG_ACCESS_ALL, &key,
                                          nullptr) == 0 &&
                        hx_reg_set_value(key, "Text", HX_REG_SZ, text.data(), static_cast<uint32_t>(text.size())) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Zero only for a normal exit with code 0; a child ended by a signal fails here too.
    ASSERT_EQ(status, 0);
    HxRegKey key = nullptr;
    ASSERT_EQ(hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "sHARED\\kEY", HX_REG_ACCESS_READ, &key), 0);
    mOpened.push_back(key);
    EXPECT_EQ(query(key, "TEXT"), utf16("from the child"));
}

TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing)
{
    const int kWriters = 4;
    const int kValues = 25;
    std::vector<pid_t> children;
    // All writers are started before any is waited for, so that they overlap. Each set replaces
    // the whole file: without the lock, two writers could start from the same text and the later
    // one would drop the other's value.
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HxRegKey key = nullptr;
            // Every child creates the key itself, so the race to create it is covered as well.
            bool ok = hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "Busy", HX_REG_ACCESS_ALL, &key,
                                        nullptr) == 0;
            for (int i = 0; ok && i < kValues; ++i) {
                // Writer and index together make the name unique, which gives 4 * 25 = 100 values
                // that must all be there at the end.
                const std::string name = std::to_string(w) + "-" + std::to_string(i);
                ok = hx_reg_set_value(key, name.c_str(), HX_REG_DWORD, &i, 4) == 0;
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
    }
    HxRegKey key = create("Busy");
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = std::to_string(w) + "-" + std::to_string(i);
            // Compares with the int's own bytes in memory, just as the child passed them, so the
            // check does not depend on byte order.
            EXPECT_EQ(query(key, name.c_str()), std::string(reinterpret_cast<const char*>(&i), 4)) << name;
        }
    }
}

TEST(EnvironmentStringsTest, ExpandsSetVariablesAndKeepsOthers)
{
    setenv("HX_EXPAND_TEST", "value", 1);
    unsetenv("HX_EXPAND_UNSET");
    // Names match without regard to case, unset names keep their percent signs, and a percent sign
    // that starts no known name stays as text, as the first one in "%%HX_EXPAND_TEST%" does.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%HX_EXPAND_TEST%b", "avalueb"},
        {"%hx_expand_test%", "value"},
        {"%HX_EXPAND_UNSET%x", "%HX_EXPAND_UNSET%x"},
        {"100%", "100%"},
        {"%%HX_EXPAND_TEST%", "%value"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        const uint32_t needed = hx_expand_environment_strings(c.in, out, sizeof out);
        // The result counts the terminating NUL: "avalueb" gives 8.
        EXPECT_EQ(needed, std::strlen(c.out) + 1) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[3] = "xy";
    // "value" needs 6 bytes and only 3 are offered: the needed size is returned and the buffer
    // keeps its old text.
    EXPECT_EQ(hx_expand_environment_strings("%HX_EXPAND_TEST%", small, sizeof small), 6u);
    EXPECT_STREQ(small, "xy");
    EXPECT_EQ(hx_expand_environment_strings(nullptr, small, sizeof small), 0u);
}

}  // namespace
