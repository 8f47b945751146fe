#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "paddriver/protocol/crypto/wcrypt_key_store.h"
#include "paddriver/protocol/crypto/wcrypt_rsa.h"
#include "paddriver/protocol/crypto/wcrypt_secret.h"
#include "paddriver/support/pad_registry.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

using harvox::testing::TemporaryFolder;

// Runs a shell command of the test (fixed text and paths of the test's own
// folder); its standard output and error.
std::string run(const std::string& command, int* status = nullptr)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    const int result = pclose(pipe);
    if (status != nullptr) {
        *status = result;
    } else {
        EXPECT_EQ(0, result) << command << "\n" << output;
    }
    return output;
}

std::string hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// What was logged since the capture began, each line as its level digit, a
// blank and the message.
std::string logged(const utility_test::LogCapture& capture)
{
    std::string text;
    for (const std::string& line : capture.messages()) {
        text += line;
    }
    return text;
}

std::string storedPem(int root)
{
    std::string pem;
    ReadRegistryString(hx_reg_root(root), WCrypt::kKeyPath, WCrypt::kKeyValue, pem);
    return pem;
}

PadConfiguration settings(const std::string& lines)
{
    return PadConfiguration(("[WTAVRINE]\n" + lines).c_str(), "WTAVRINE", nullptr);
}

class RsaTest : public ::testing::Test {
protected:
    RsaTest() : mFolder("wcrypt-rsa") { setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1); }

    // The host key of a process made with the settings; checked to be there.
    std::unique_ptr<WCrypt::RSAOaep> hostKey(const std::string& lines = "")
    {
        std::unique_ptr<WCrypt::RSAOaep> rsa(new WCrypt::RSAOaep());
        rsa->setConfiguration(settings(lines));
        EXPECT_TRUE(rsa->ensureKeyReady(true));
        std::string e;
        std::string n;
        EXPECT_TRUE(rsa->getPublicKey(e, n));
        return rsa;
    }

    std::string modulus(WCrypt::RSAOaep& rsa)
    {
        std::string e;
        std::string n;
        rsa.getPublicKey(e, n);
        return n;
    }

    // The stored key as files the openssl command reads.
    std::string pemFile(int root) { return mFolder.write("key.pem", storedPem(root)); }

    TemporaryFolder mFolder;
};

TEST_F(RsaTest, GeneratedKeyIsStoredUnderTheMachineSecretAndReadByTheNextProcess)
{
    testing::internal::CaptureStdout();
    const utility_test::LogCapture capture;
    std::unique_ptr<WCrypt::RSAOaep> first = hostKey("PrintStatusInfo = 1\n");
    std::string e;
    std::string n;
    ASSERT_TRUE(first->getPublicKey(e, n));
    EXPECT_EQ(std::string("\x01\x00\x01", 3), e);
    EXPECT_EQ(256u, n.size());
    EXPECT_NE(0, n[0] & 0x80);

    const std::string pem = storedPem(HX_REG_LOCAL_MACHINE);
    EXPECT_EQ(0u, pem.find("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CFB,"))
        << pem;
    EXPECT_TRUE(storedPem(HX_REG_CURRENT_USER).empty());
    const std::string secretFile = WCrypt::secretPath(HX_REG_LOCAL_MACHINE);
    EXPECT_NE(std::string::npos,
              run("openssl rsa -check -noout -in " + pemFile(HX_REG_LOCAL_MACHINE) + " -passin file:" + secretFile)
                  .find("RSA key ok"));
    int status = 0;
    run("openssl rsa -check -noout -in " + pemFile(HX_REG_LOCAL_MACHINE) + " -passin pass:wrong", &status);
    EXPECT_NE(0, status);

    std::unique_ptr<WCrypt::RSAOaep> second = hostKey("PrintStatusInfo = 1\n");
    EXPECT_EQ(n, modulus(*second));
    EXPECT_EQ(pem, storedPem(HX_REG_LOCAL_MACHINE));
    EXPECT_EQ(
        "Key saved to HKLM\\Software\\QUORVEL\\Pads\n"
        "Existing key found at HKLM\\Software\\QUORVEL\\Pads. No new key generated.\n",
        testing::internal::GetCapturedStdout());

    const std::string log = logged(capture);
    EXPECT_NE(std::string::npos, log.find("WCrypt::RSAOaep::ensureKeyReady(0x"));  // generating keys, once
    EXPECT_EQ(log.find("generating keys"), log.rfind("generating keys"));
    EXPECT_NE(std::string::npos, log.find("WCrypt::RSAKeyGenThread::saveKey(): key saved\n"));
    EXPECT_NE(std::string::npos,
              log.find("WCrypt::RSAOaep::readKey(): loaded key from registry, length: " + std::to_string(pem.size())));
    // Neither the key nor its pass phrase reaches the log.
    EXPECT_EQ(std::string::npos, log.find("PRIVATE KEY"));
    EXPECT_EQ(std::string::npos, log.find(pem.substr(pem.size() / 2, 40)));
    EXPECT_EQ(std::string::npos, log.find(utility_test::readFile(secretFile)));
}

TEST_F(RsaTest, EphemeralKeyIsNeverStored)
{
    std::unique_ptr<WCrypt::RSAOaep> first = hostKey("RSAKeyEphemeral = 1\n");
    std::unique_ptr<WCrypt::RSAOaep> second = hostKey("RSAKeyEphemeral = 1\n");
    EXPECT_NE(modulus(*first), modulus(*second));  // every process makes its own
    EXPECT_TRUE(storedPem(HX_REG_LOCAL_MACHINE).empty());
    EXPECT_TRUE(storedPem(HX_REG_CURRENT_USER).empty());
    EXPECT_FALSE(std::filesystem::exists(WCrypt::secretPath(HX_REG_LOCAL_MACHINE)));
    EXPECT_FALSE(std::filesystem::exists(WCrypt::secretPath(HX_REG_CURRENT_USER)));
}

// A stored value that does not open is logged and replaced by a new key.
TEST_F(RsaTest, StoredKeyThatDoesNotOpenIsReplaced)
{
    std::unique_ptr<WCrypt::RSAOaep> original = hostKey();
    const std::string originalPem = storedPem(HX_REG_LOCAL_MACHINE);
    const std::string secretFile = WCrypt::secretPath(HX_REG_LOCAL_MACHINE);

    const struct {
        const char* what;
        std::string value;  // empty: the key stored now
        bool newSecret;
        mode_t secretMode;
    } cases[] = {
        {"not a PEM text", "not a key at all", false, 0600},
        {"a PEM text cut short", originalPem.substr(0, originalPem.size() / 2), false, 0600},
        {"a PEM text under another secret", originalPem, true, 0600},
        {"a secret that others may read", "", false, 0644},
    };
    for (const auto& stored : cases) {
        SCOPED_TRACE(stored.what);
        const std::string value = stored.value.empty() ? storedPem(HX_REG_LOCAL_MACHINE) : stored.value;
        ASSERT_EQ(1, WriteRegistryKeyString(hx_reg_root(HX_REG_LOCAL_MACHINE), WCrypt::kKeyPath, WCrypt::kKeyValue,
                                            value.c_str()));
        if (stored.newSecret) {
            std::filesystem::remove(secretFile);
        } else {
            ASSERT_EQ(0, chmod(secretFile.c_str(), stored.secretMode));
        }
        const utility_test::LogCapture capture;
        std::unique_ptr<WCrypt::RSAOaep> rsa = hostKey();
        EXPECT_NE(std::string::npos,
                  logged(capture).find("3 WCrypt::RSAOaep::readKey(): could not use persistent key\n"));
        EXPECT_NE(std::string::npos, logged(capture).find("generating keys"));
        const std::string replaced = storedPem(HX_REG_LOCAL_MACHINE);
        EXPECT_NE(value, replaced);
        std::string secret;
        ASSERT_TRUE(WCrypt::readSecret(HX_REG_LOCAL_MACHINE, secret));
        EVP_PKEY* key = WCrypt::decodeKey(replaced, secret);
        EXPECT_NE(nullptr, key);
        EVP_PKEY_free(key);
        EXPECT_NE(modulus(*original), modulus(*rsa));
        struct stat status;
        ASSERT_EQ(0, stat(secretFile.c_str(), &status));
        EXPECT_EQ(0600u, status.st_mode & 07777);
    }
}

// A machine root that cannot be written: the key and its secret go to the
// user's root, and the next process finds them there.
TEST_F(RsaTest, KeyGoesToTheUserWhenTheMachineRootCannotBeWritten)
{
    std::filesystem::create_directories(mFolder / "registry");
    mFolder.write("registry/HKLM.reg", "damaged");  // never overwritten by the store
    testing::internal::CaptureStdout();
    std::unique_ptr<WCrypt::RSAOaep> first = hostKey("PrintStatusInfo = 1\n");
    EXPECT_FALSE(storedPem(HX_REG_CURRENT_USER).empty());
    std::unique_ptr<WCrypt::RSAOaep> second = hostKey("PrintStatusInfo = 1\n");
    EXPECT_EQ(modulus(*first), modulus(*second));
    EXPECT_EQ(
        "Key saved to HKCU\\Software\\QUORVEL\\Pads\n"
        "Existing key found at HKCU\\Software\\QUORVEL\\Pads. No new key generated.\n",
        testing::internal::GetCapturedStdout());
    EXPECT_NE(std::string::npos,
              run("openssl rsa -check -noout -in " + pemFile(HX_REG_CURRENT_USER) + " -passin file:" +
                  WCrypt::secretPath(HX_REG_CURRENT_USER))
                  .find("RSA key ok"));
}

TEST_F(RsaTest, OneKeyForCallersThatAskAtOnce)
{
    WCrypt::RSAOaep rsa;
    rsa.setConfiguration(settings("RSAKeyEphemeral = 1\n"));
    const utility_test::LogCapture capture;
    EXPECT_TRUE(rsa.ensureKeyReady(false));  // starts the generation, does not wait
    std::vector<std::string> moduli(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < moduli.size(); ++i) {
        threads.emplace_back([&rsa, &moduli, i] {
            EXPECT_TRUE(rsa.ensureKeyReady(i % 2 == 0));
            if (i % 2 == 0) {
                std::string e;
                EXPECT_TRUE(rsa.getPublicKey(e, moduli[i]));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(moduli[0], moduli[2]);
    EXPECT_EQ(256u, moduli[0].size());
    const std::string log = logged(capture);
    EXPECT_EQ(log.find("generating keys"), log.rfind("generating keys"));
}

TEST_F(RsaTest, DestroyingWhileTheKeyIsGeneratedWaitsForIt)
{
    WCrypt::RSAOaep rsa;
    rsa.setConfiguration(settings("RSAKeyEphemeral = 1\n"));
    EXPECT_TRUE(rsa.ensureKeyReady(false));
}

// The session key: wrapped by the pad with RSA-OAEP (SHA-1) under the host
// key, here by the openssl command; pen blocks in AES-256-ECB.
class SessionKeyTest : public RsaTest {
protected:
    void SetUp() override
    {
        mRsa = hostKey();
        mSecretFile = WCrypt::secretPath(HX_REG_LOCAL_MACHINE);
        mPrivate = pemFile(HX_REG_LOCAL_MACHINE);
        mPublic = mFolder / "public.pem";
        run("openssl rsa -in " + mPrivate + " -passin file:" + mSecretFile + " -pubout -out " + mPublic);
    }

    std::string wrap(const std::string& plaintext)
    {
        const std::string in = mFolder.write("plain.bin", plaintext);
        run("openssl pkeyutl -encrypt -pubin -inkey " + mPublic + " -pkeyopt rsa_padding_mode:oaep -in " + in +
            " -out " + (mFolder / "wrapped.bin"));
        return utility_test::readFile(mFolder / "wrapped.bin");
    }

    // One block through the openssl command: encrypt (or decrypt with -d).
    std::string aes(const std::string& key, const std::string& block, const char* direction)
    {
        const std::string in = mFolder.write("block.bin", block);
        return run(std::string("openssl enc ") + direction + " -aes-256-ecb -nopad -K " + hex(key) + " -in " + in);
    }

    std::string decrypted(const std::string& block)
    {
        std::string out(16, '\x5A');
        EXPECT_TRUE(mRsa->decrypt(reinterpret_cast<const uint8_t*>(block.data()), reinterpret_cast<uint8_t*>(&out[0])));
        return out;
    }

    std::unique_ptr<WCrypt::RSAOaep> mRsa;
    std::string mSecretFile;
    std::string mPrivate;
    std::string mPublic;
};

TEST_F(SessionKeyTest, UnwrapsTheLast32BytesAndDecryptsBlocksAsOpensslDoes)
{
    std::string plaintext;
    for (int i = 0; i < 48; ++i) {
        plaintext.push_back(char(i * 7 + 3));
    }
    for (const size_t length : {size_t(32), size_t(48)}) {
        SCOPED_TRACE(length);
        const std::string sessionKey = plaintext.substr(length - 32, 32);
        const std::string wrapped = wrap(plaintext.substr(0, length));
        ASSERT_EQ(256u, wrapped.size());
        // The stored key and its secret unwrap it with the openssl command too.
        EXPECT_EQ(plaintext.substr(0, length),
                  run("openssl pkeyutl -decrypt -inkey " + mPrivate + " -passin file:" + mSecretFile +
                      " -pkeyopt rsa_padding_mode:oaep -in " + (mFolder / "wrapped.bin")));
        const utility_test::LogCapture capture;
        ASSERT_EQ(0, mRsa->calculateSharedKey(wrapped));
        EXPECT_TRUE(mRsa->sessionKeyReady());
        EXPECT_EQ(std::string::npos, logged(capture).find(hex(sessionKey).substr(0, 16)));

        const std::string sample("\x12\x34\x56\x78\x80\x01\x02\x03\x04\x05\x06\x07\x00\x09\x0a\x0b", 16);
        EXPECT_EQ(sample, decrypted(aes(sessionKey, sample, "-e")));
        const std::string noise("\xde\xad\xbe\xef\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb", 16);
        EXPECT_EQ(aes(sessionKey, noise, "-d"), decrypted(noise));
    }
}

TEST_F(SessionKeyTest, RefusedWrappedKeysLeaveNoSessionKey)
{
    const std::string good = wrap(std::string(32, 'k'));
    std::string flipped = good;
    flipped[100] ^= 1;
    const struct {
        const char* what;
        std::string wrapped;
    } cases[] = {
        {"16-byte plaintext", wrap(std::string(16, 'p'))},
        {"empty plaintext", wrap("")},
        {"255 bytes", good.substr(1)},
        {"257 bytes", good + "x"},
        {"nothing", ""},
        {"a changed byte", flipped},
    };
    const std::string block(16, '\x42');
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.what);
        ASSERT_EQ(0, mRsa->calculateSharedKey(good));
        const utility_test::LogCapture capture;
        EXPECT_EQ(-1, mRsa->calculateSharedKey(refused.wrapped));
        EXPECT_FALSE(mRsa->sessionKeyReady());
        std::string out(16, '\x5A');
        EXPECT_FALSE(mRsa->decrypt(reinterpret_cast<const uint8_t*>(block.data()), reinterpret_cast<uint8_t*>(&out[0])));
        EXPECT_EQ(std::string(16, '\x5A'), out);
        EXPECT_NE(std::string::npos,
                  logged(capture).find("1 WCrypt::RSAOaep::calculateSharedKey(): decryption failed\n"));
        EXPECT_NE(std::string::npos, logged(capture).find("3 WCrypt::RSAOaep::calculateSharedKey(): decryption errors: "));
    }
}

TEST_F(SessionKeyTest, NoSessionKeyBeforeTheFirstHandshakeAndNoKeyWithoutAHostKey)
{
    const std::string block(16, '\x42');
    std::string out(16, '\x5A');
    EXPECT_FALSE(mRsa->decrypt(reinterpret_cast<const uint8_t*>(block.data()), reinterpret_cast<uint8_t*>(&out[0])));
    EXPECT_FALSE(mRsa->encrypt(reinterpret_cast<const uint8_t*>(block.data()), reinterpret_cast<uint8_t*>(&out[0])));
    EXPECT_EQ(std::string(16, '\x5A'), out);

    WCrypt::RSAOaep keyless;  // ensureKeyReady never called
    std::string e;
    std::string n;
    EXPECT_FALSE(keyless.getPublicKey(e, n));
    EXPECT_EQ(-1, keyless.calculateSharedKey(wrap(std::string(32, 'k'))));
}

// Pen blocks are decrypted on the receiving thread while a handshake sets a
// new session key: each block comes out under the old or the new key.
TEST_F(SessionKeyTest, BlocksDecryptUnderTheOldOrTheNewKeyWhileTheKeyChanges)
{
    const std::string keyA(32, 'a');
    const std::string keyB(32, 'b');
    const std::string wrappedA = wrap(keyA);
    const std::string wrappedB = wrap(keyB);
    const std::string sample(16, '\x11');
    const std::string blockA = aes(keyA, sample, "-e");
    const std::string underB = aes(keyB, blockA, "-d");
    ASSERT_EQ(0, mRsa->calculateSharedKey(wrappedA));
    std::thread handshakes([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(0, mRsa->calculateSharedKey(i % 2 == 0 ? wrappedB : wrappedA));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::string out(16, '\0');
        if (mRsa->decrypt(reinterpret_cast<const uint8_t*>(blockA.data()), reinterpret_cast<uint8_t*>(&out[0]))) {
            EXPECT_TRUE(out == sample || out == underB);
        }
    }
    handshakes.join();
    EXPECT_EQ(sample, decrypted(blockA));
}

}  // namespace
