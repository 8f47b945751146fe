/*
 * Checks how secret files are made, read back, refused and replaced, through the public calls and
 * real files. Each test uses the SecretTest fixture, whose temporary folder stands in for the
 * registry store, so no test sees another's secret. A planted file or a changed mode sets the
 * scene; the returned secret, the folder's entries and the captured log are then compared. Cases
 * that depend on ownership need a root process and are passed over otherwise.
 */
#include "paddriver/protocol/crypto/wcrypt_secret.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

using harvox::testing::TemporaryFolder;

class SecretTest : public ::testing::Test {
protected:
    // Set before a test body asks for a path, since secretPath has to lead into this folder.
    SecretTest() : mFolder("wcrypt-secret") { setenv("HARVOX_REGISTRY_DIR", mFolder.path().c_str(), 1); }

    TemporaryFolder mFolder;
};

// Spells out length and range itself, as isSecret is local to wcrypt_secret.cpp. A byte of 0x80 or
// more fails whether char is signed (negative, so below 0x21) or unsigned (above 0x7E).
bool printableSecret(const std::string& secret)
{
    if (secret.size() != WCrypt::kSecretLength) {
        return false;
    }
    for (const char c : secret) {
        if (c < 0x21 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

TEST_F(SecretTest, IsMadeOncePerRootPrivateAndPrintable)
{
    EXPECT_EQ(mFolder / "HKLM.pad-secret", WCrypt::secretPath(HX_REG_LOCAL_MACHINE));
    EXPECT_EQ(mFolder / ("HKCU-" + std::to_string(geteuid()) + ".pad-secret"),
              WCrypt::secretPath(HX_REG_CURRENT_USER));

    std::string secret;
    EXPECT_FALSE(WCrypt::readSecret(HX_REG_LOCAL_MACHINE, secret));  // reading never makes one
    EXPECT_FALSE(std::filesystem::exists(WCrypt::secretPath(HX_REG_LOCAL_MACHINE)));

    // Started before the secrets are made, so the search of the log further down covers their
    // creation.
    const utility_test::LogCapture capture;
    std::string machine;
    std::string user;
    ASSERT_TRUE(WCrypt::readOrCreateSecret(HX_REG_LOCAL_MACHINE, machine));
    ASSERT_TRUE(WCrypt::readOrCreateSecret(HX_REG_CURRENT_USER, user));
    EXPECT_TRUE(printableSecret(machine)) << machine;
    EXPECT_TRUE(printableSecret(user)) << user;
    EXPECT_NE(machine, user);

    struct stat status;
    ASSERT_EQ(0, stat(WCrypt::secretPath(HX_REG_LOCAL_MACHINE).c_str(), &status));
    // The mask 07777 keeps the set-id and sticky bits in the comparison and drops the file type.
    EXPECT_EQ(0600u, status.st_mode & 07777);
    EXPECT_EQ(off_t(WCrypt::kSecretLength), status.st_size);

    std::string again;
    ASSERT_TRUE(WCrypt::readSecret(HX_REG_LOCAL_MACHINE, again));
    EXPECT_EQ(machine, again);
    ASSERT_TRUE(WCrypt::readOrCreateSecret(HX_REG_LOCAL_MACHINE, again));
    EXPECT_EQ(machine, again);
    EXPECT_EQ(std::string::npos, capture.text().find(machine));
    // Only the secret file itself is left: no temporary file beside it.
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(mFolder.path()),
                               std::filesystem::directory_iterator()));
}

TEST_F(SecretTest, ProcessesMakingItAtOnceShareOneSecret)
{
    // Sized up front and never grown, so the reference each thread holds stays valid.
    std::vector<std::string> secrets(6);
    std::vector<std::thread> threads;
    for (std::string& secret : secrets) {
        threads.emplace_back([&secret] { EXPECT_TRUE(WCrypt::readOrCreateSecret(HX_REG_LOCAL_MACHINE, secret)); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // A thread that loses the race gets EEXIST from createSecretFile and then reads the winner's
    // file.
    for (const std::string& secret : secrets) {
        EXPECT_EQ(secrets[0], secret);
    }
    EXPECT_TRUE(printableSecret(secrets[0]));
}

// Files planted at the secret's name are refused, never replaced or followed.
TEST_F(SecretTest, RefusesWhatIsNotItsOwnSecretFile)
{
    const std::string good(WCrypt::kSecretLength, 'a');
    const std::string target = mFolder.write("elsewhere", good);
    // 31 and 33 bytes fail on length: the read buffer holds 33, one more than a secret, so a
    // longer file cannot pass as its first 32 bytes. The line end and the zero byte each replace
    // one character, which keeps 32 bytes and leaves the refusal to the range check. A dangling
    // link must not count as a missing file, or readOrCreateSecret would go on to create one.
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        bool onlyAsRoot;
    } cases[] = {
        {"link to a good secret", [&](const std::string& path) { ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); },
         false},
        {"dangling link", [&](const std::string& path) { ASSERT_EQ(0, symlink((mFolder / "none").c_str(), path.c_str())); },
         false},
        {"31 bytes", [&](const std::string& path) { mFolder.write("HKLM.pad-secret", good.substr(1)); (void)path; },
         false},
        {"33 bytes", [&](const std::string& path) { mFolder.write("HKLM.pad-secret", good + "a"); (void)path; }, false},
        {"a line end", [&](const std::string& path) { mFolder.write("HKLM.pad-secret", good.substr(1) + "\n"); (void)path; },
         false},
        {"a zero byte", [&](const std::string& path) { mFolder.write("HKLM.pad-secret", std::string(1, '\0') + good.substr(1)); (void)path; },
         false},
        {"a folder", [&](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); }, false},
        {"another user's file",
         [&](const std::string& path) {
             mFolder.write("HKLM.pad-secret", good);
             ASSERT_EQ(0, chown(path.c_str(), 4321, 4321));
         },
         true},
        {"a file others may write",
         [&](const std::string& path) {
             mFolder.write("HKLM.pad-secret", good);
             // Without root, 0602 would give kExposed and the file would be replaced; for root the
             // check in openCheckedAt refuses it first, which ends as EACCES.
             ASSERT_EQ(0, chmod(path.c_str(), 0602));
         },
         true},
    };
    const std::string path = WCrypt::secretPath(HX_REG_LOCAL_MACHINE);
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.what);
        if (planted.onlyAsRoot && geteuid() != 0) {
            continue;
        }
        // The case before may have left a folder, hence remove_all; a link is removed itself, not
        // its target.
        std::filesystem::remove_all(path);
        planted.plant(path);
        const utility_test::LogCapture capture;
        std::string secret;
        EXPECT_FALSE(WCrypt::readSecret(HX_REG_LOCAL_MACHINE, secret));
        EXPECT_FALSE(WCrypt::readOrCreateSecret(HX_REG_LOCAL_MACHINE, secret));
        // Still empty after both calls: readSecretFile swaps the text in only after its last
        // check.
        EXPECT_TRUE(secret.empty());
        EXPECT_NE(std::string::npos, capture.text().find("cannot use the key's secret"));
        EXPECT_EQ(good, utility_test::readFile(target));  // a link's target is never written
    }
}

// A secret that others may read is no secret: refused (logged) and replaced
// by a new one of mode 0600.
TEST_F(SecretTest, ASecretOthersMayReadIsRefusedAndReplaced)
{
    const std::string path = WCrypt::secretPath(HX_REG_LOCAL_MACHINE);
    for (const mode_t mode : {0644, 0640, 0604, 0620}) {
        SCOPED_TRACE(mode);
        std::string old;
        // The first round makes the file; later rounds read the one that the round before put in
        // place, again at 0600.
        ASSERT_TRUE(WCrypt::readOrCreateSecret(HX_REG_LOCAL_MACHINE, old));
        ASSERT_EQ(0, chmod(path.c_str(), mode));
        const utility_test::LogCapture capture;
        std::string secret;
        EXPECT_FALSE(WCrypt::readSecret(HX_REG_LOCAL_MACHINE, secret));
        EXPECT_TRUE(secret.empty());
        // kExposed leads to createSecretFile with replace set, then to a second read that fills in
        // the new secret.
        ASSERT_TRUE(WCrypt::readOrCreateSecret(HX_REG_LOCAL_MACHINE, secret));
        EXPECT_TRUE(printableSecret(secret));
        EXPECT_NE(old, secret);
        EXPECT_NE(std::string::npos,
                  capture.text().find("WCrypt::readSecret(" + path + "): cannot use the key's secret: other users may "
                                      "read it\n"));
        EXPECT_EQ(std::string::npos, capture.text().find(old));
        struct stat status;
        ASSERT_EQ(0, stat(path.c_str(), &status));
        EXPECT_EQ(0600u, status.st_mode & 07777);
        std::string again;
        ASSERT_TRUE(WCrypt::readSecret(HX_REG_LOCAL_MACHINE, again));
        EXPECT_EQ(secret, again);
        EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(mFolder.path()),
                                   std::filesystem::directory_iterator()));
    }
}

TEST_F(SecretTest, RootRefusesAnUntrustedStoreFolder)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only a root process checks the folder's owner";
    }
    // readSecretFile and createSecretFile both open the folder through openRegistryFolderOf, so a
    // refusal there stops the reading as well as the making.
    ASSERT_EQ(0, chown(mFolder.path().c_str(), 4321, 4321));
    std::string secret;
    EXPECT_FALSE(WCrypt::readOrCreateSecret(HX_REG_LOCAL_MACHINE, secret));
    EXPECT_FALSE(std::filesystem::exists(WCrypt::secretPath(HX_REG_LOCAL_MACHINE)));
}

}  // namespace
