/*
 * Checks the SHA-256, AES and random classes against published vectors and at the edges of their
 * contracts. The hash tests run init, update and final through one helper and compare whole
 * digests, while the one on final's length drives the object directly. The cipher tests cover
 * refused arguments, a block before init(), and each vector encrypted and then decrypted. The
 * random test follows the order that generate() depends on: refused before init(), working after
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/crypto/crypt_aes.h"
#include "foundation/crypto/hash_sha256.h"
#include "foundation/crypto/random.h"

using namespace de::quorvel::nubex;

namespace {

// Reads two digits per byte: "0aff" gives 0x0a and 0xff, and an odd last digit is dropped.
std::vector<unsigned char> fromHex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Gives each piece its own update, so the caller decides where the message is split.
std::vector<unsigned char> sha256(const std::vector<std::string>& pieces)
{
    HashSHA256 hash;
    EXPECT_EQ(hash.init(), 0);
    for (const std::string& piece : pieces) {
        hash.update(piece.data(), piece.size());
    }
    std::vector<unsigned char> digest(32);
    EXPECT_EQ(hash.final(digest.data(), digest.size()), 0);
    return digest;
}

}  // namespace

TEST(HashSHA256, MatchesFips180Vectors)
{
    EXPECT_EQ(sha256({""}),
              fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(sha256({"abc"}),
              fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // These 56 bytes leave no room for the padding byte and the 8-byte length in one 64-byte block
    // (56 + 1 + 8 = 65), so final has to process a second block.
    EXPECT_EQ(sha256({"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"}),
              fromHex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
    // One million 'a' in one update crosses the 16 KiB pieces many times.
    EXPECT_EQ(sha256({std::string(1000000, 'a')}),
              fromHex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
}

TEST(HashSHA256, PiecesGiveTheSameDigestAsOneUpdate)
{
    std::string data(40000, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // As 7 is odd, the bytes run through all 256 values before repeating, so reading a piece
        // from one byte too far would change the digest.
        data[i] = static_cast<char>(i * 7 + 3);
    }
    // The single update is cut into 16384, 16384 and 7232 bytes. The three updates of 1, 16384 and
    // 23615 bytes put the cuts one byte later, off the hash's 64-byte block boundaries.
    EXPECT_EQ(sha256({data}), sha256({data.substr(0, 1), data.substr(1, 16384),
                                      data.substr(16385)}));
}

TEST(HashSHA256, ShortFinalTruncatesAndLongFinalTouchesOnly32Bytes)
{
    std::vector<unsigned char> full = sha256({"abc"});
    HashSHA256 hash;
    EXPECT_EQ(hash.getHashSize(), 32);
    hash.init();
    hash.update("abc", 3);
    std::vector<unsigned char> half(16);
    hash.final(half.data(), half.size());
    EXPECT_EQ(half, std::vector<unsigned char>(full.begin(), full.begin() + 16));

    // final ends the running hash, so each further digest starts with init again.
    hash.init();
    hash.update("abc", 3);
    std::vector<unsigned char> wide(40, 0xAA);
    hash.final(wide.data(), wide.size());
    EXPECT_EQ(std::vector<unsigned char>(wide.begin(), wide.begin() + 32), full);
    // The last 8 of the 40 bytes must still hold the fill value, which shows that nothing was
    // written behind the digest.
    EXPECT_EQ(std::vector<unsigned char>(wide.begin() + 32, wide.end()),
              std::vector<unsigned char>(8, 0xAA));

    hash.init();
    unsigned char untouched = 0x5A;
    // Length 0 is refused before the digest is finished or the buffer is touched.
    EXPECT_NE(hash.final(&untouched, 0), 0);
    EXPECT_EQ(untouched, 0x5A);
}

TEST(CryptAES, RefusesBadArguments)
{
    try {
        // Only one argument is wrong in each attempt, so the message shows which check threw.
        CryptAES aes(2, 16);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "CryptAES: invalid argument aDirection");
    }
    try {
        CryptAES aes(0, 20);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "CryptAES: invalid argument aKeySize");
    }
    CryptAES accepted(1, 24);
    EXPECT_EQ(accepted.getKeySize(), 24);
    EXPECT_EQ(accepted.getBlockSize(), 16);
    // A block before the key is set up is refused, not run on garbage.
    unsigned char block[16] = {};
    EXPECT_NE(accepted.cryptBlock(block, block), 0);
}

// One block as hex text. The length of the key text picks the AES variant: 32, 48 or 64 digits
// make 16, 24 or 32 bytes.
struct AesVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS 197 appendix C and NIST SP 800-38A F.1 (ECB) vectors.
const AesVector kAesVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
     "3ad77bb40d7a3660a89ecaf32466ef97"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "ae2d8a571e03ac9c9eb76fac45af8e51",
     "974104846d0ad3ad7734ecb3ecee4eef"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f69f2445df4f9b17ad2b417be66c3710", "23304b7a39f9f3ff067d8d8f9e24ecc7"},
};

TEST(CryptAES, MatchesFips197AndSp80038aVectorsBothWays)
{
    for (const AesVector& v : kAesVectors) {
        std::vector<unsigned char> key = fromHex(v.key);
        std::vector<unsigned char> plain = fromHex(v.plain);
        CryptAES encrypt(0, static_cast<int>(key.size()));
        CryptAES decrypt(1, static_cast<int>(key.size()));
        EXPECT_EQ(encrypt.init(key.data()), 0);
        EXPECT_EQ(decrypt.init(key.data()), 0);
        std::vector<unsigned char> out(16), back(16);
        EXPECT_EQ(encrypt.cryptBlock(out.data(), plain.data()), 0);
        // The key is printed on a mismatch to tell which row failed.
        EXPECT_EQ(out, fromHex(v.cipher)) << v.key;
        // Decrypts what the first object produced, not the listed ciphertext, so this checks the
        // round trip across two separately keyed objects.
        EXPECT_EQ(decrypt.cryptBlock(back.data(), out.data()), 0);
        EXPECT_EQ(back, plain) << v.key;
    }
}

TEST(Random, GeneratesOnlyAfterInit)
{
    Random random;
    unsigned char buffer[32];
    // A known fill makes a write by the refused call visible at both ends of the buffer.
    std::fill(buffer, buffer + sizeof buffer, 0x11);
    EXPECT_FALSE(random.generate(buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[31], 0x11);

    // The remaining checks need a ready source, so a failure here ends the test.
    ASSERT_TRUE(random.init());
    EXPECT_TRUE(random.init());
    EXPECT_TRUE(random.generate(buffer, 0));
    unsigned char other[32];
    EXPECT_TRUE(random.generate(buffer, sizeof buffer));
    EXPECT_TRUE(random.generate(other, sizeof other));
    // Two independent 32-byte draws agree with a chance of 1 in 2^256, so equal buffers mean a
    // broken source.
    EXPECT_NE(std::vector<unsigned char>(buffer, buffer + 32),
              std::vector<unsigned char>(other, other + 32));
}
