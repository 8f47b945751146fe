/*
 * Checks both cipher streams against the openssl command and published AES vectors, then their
 * handling of IVs, padding, bad arguments and failing targets. encrypt() and decrypt() each build
 * a cipher, a string target and a stream, feed the data in uneven pieces through runStream() and
 * return what reached the target. opensslEnc() produces the reference output from the same kKey
 * and kIv. The comparisons therefore need an openssl program on the path and a writable /tmp.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "foundation/base/exception.h"
#include "foundation/crypto/block_decrypt_output_stream.h"
#include "foundation/crypto/block_encrypt_output_stream.h"
#include "foundation/crypto/crypt_aes.h"
#include "foundation/stream/string_output_stream.h"

using namespace de::quorvel::nubex;

namespace {

const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe,
                                0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
                                0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7,
                                0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// The last byte is 0xff, so counter-mode data longer than 16 bytes already exercises a carry.
const unsigned char kIv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                               0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

std::string hex(const unsigned char* bytes, size_t n)
{
    std::string out;
    // Two digits and the terminator that snprintf adds.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

std::string testData(size_t n)
{
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The same on each run. The shifted term keeps the pattern from repeating every 256 bytes:
        // byte 0 is 17, while byte 256 is 17 ^ 32 = 49.
        data[i] = static_cast<char>((i * 131 + 17) ^ (i >> 3));
    }
    return data;
}

// Runs "openssl enc" over the data in a private temporary directory.
std::string opensslEnc(const std::string& cipherName, const std::string& data, bool withIv,
                       bool decrypt = false, bool noPad = false)
{
    // mkdtemp writes the final name over the six X characters, so this must be a writable array.
    char dir[] = "/tmp/blockstreamXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "mkdtemp";
        return "";
    }
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl opens it.
    std::ofstream(in, std::ios::binary) << data;
    // The whole 32-byte key is passed, so cipherName must name a cipher with a 256-bit key. With
    // noPad the data must be a multiple of the block size.
    std::string cmd = "openssl enc -" + cipherName + (decrypt ? " -d" : "") + (noPad ? " -nopad" : "")
                      + " -K " + hex(kKey, 32) + (withIv ? " -iv " + hex(kIv, 16) : "") + " -in "
                      + in + " -out " + out + " 2>/dev/null";
    int rc = std::system(cmd.c_str());
    std::ifstream file(out, std::ios::binary);
    std::string result((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
    // ASSERT_EQ cannot be used here, because it returns without a value from a function that has
    // to return a string.
    EXPECT_EQ(rc, 0) << cmd;
    return result;
}

// Writes the data in pieces of the given sizes (cycled) and closes.
std::string runStream(OutputStream& stream, const std::string& data, std::initializer_list<int> split)
{
    size_t pos = 0;
    auto it = split.begin();
    // Empty data causes no write at all, only the close. The sizes in split must be positive and
    // there must be at least one.
    while (pos < data.size()) {
        // The last piece is cut to what is left: sizes 7, 16, 1, 33 over 31 bytes give writes of
        // 7, 16, 1 and 7.
        int n = std::min<int>(*it, static_cast<int>(data.size() - pos));
        stream.write(data.data() + pos, n);
        pos += static_cast<size_t>(n);
        if (++it == split.end()) {
            it = split.begin();
        }
    }
    stream.close();
    return "";
}

// The default sizes reach the different paths of feedBlocks(). After 7 bytes, the 16 complete a
// block and leave 7, the 1 makes that 8, and the 33 complete the block, pass one straight from the
// caller's data and leave 9.
std::string encrypt(int mode, const unsigned char* iv, const std::string& data,
                    std::initializer_list<int> split = {7, 16, 1, 33})
{
    CryptAES aes(0, 32);
    aes.init(kKey);
    std::string out;
    StringOutputStream target(out);
    BlockEncryptOutputStream stream(&target, &aes, mode, iv);
    // runStream() closes the stream, so the last block is in out before the return takes its
    // value; the destructors run only after that.
    runStream(stream, data, split);
    return out;
}

std::string decrypt(int mode, const unsigned char* iv, const std::string& data,
                    std::initializer_list<int> split = {5, 16, 1, 40})
{
    // Counter modes XOR with the same keystream in both directions, so their cipher is set up for
    // encryption here as well.
    bool counter = mode == 3 || mode == 4;
    CryptAES aes(counter ? 0 : 1, 32);
    aes.init(kKey);
    std::string out;
    StringOutputStream target(out);
    BlockDecryptOutputStream stream(&target, &aes, mode, iv);
    runStream(stream, data, split);
    return out;
}

// Lengths on and beside block boundaries. In the block modes they need 16, 15, 1, 16, 15, 1, 16,
// 12 and 8 bytes of padding.
const size_t kLengths[] = {0, 1, 15, 16, 17, 31, 32, 100, 1000};

}  // namespace

TEST(BlockStreams, EcbAndCbcMatchOpensslBothWays)
{
    for (size_t n : kLengths) {
        std::string data = testData(n);
        std::string ecb = opensslEnc("aes-256-ecb", data, false);
        EXPECT_EQ(encrypt(0, nullptr, data), ecb) << n;
        EXPECT_EQ(encrypt(77, nullptr, data), ecb) << "unknown mode is ECB, " << n;
        EXPECT_EQ(decrypt(0, nullptr, ecb), data) << n;

        std::string cbc = opensslEnc("aes-256-cbc", data, true);
        EXPECT_EQ(encrypt(1, kIv, data), cbc) << n;
        EXPECT_EQ(decrypt(1, kIv, cbc), data) << n;
        std::string ivAhead = std::string(reinterpret_cast<const char*>(kIv), 16) + cbc;
        EXPECT_EQ(encrypt(2, kIv, data), ivAhead) << n;
        // The first three pieces bring 5 bytes of the IV; the piece of 20 brings the other 11 and
        // the first 9 bytes of ciphertext.
        EXPECT_EQ(decrypt(2, nullptr, ivAhead, {1, 1, 3, 20}), data) << n;
    }
    // Without an IV, CBC chains from zeros.
    std::string data = testData(40);
    unsigned char zeros[16] = {};
    EXPECT_EQ(encrypt(1, nullptr, data), encrypt(1, zeros, data));
}

TEST(BlockStreams, CounterModesMatchOpensslWhateverTheSplit)
{
    std::string iv(reinterpret_cast<const char*>(kIv), 16);
    for (size_t n : kLengths) {
        std::string data = testData(n);
        std::string ctr = opensslEnc("aes-256-ctr", data, true);
        // Counter modes add no padding. For n above 0 this also stops the test when openssl
        // produced nothing.
        ASSERT_EQ(ctr.size(), n);
        EXPECT_EQ(encrypt(3, kIv, data), ctr) << n;
        EXPECT_EQ(encrypt(3, kIv, data, {1}), ctr) << n;
        EXPECT_EQ(decrypt(3, kIv, ctr), data) << n;
        EXPECT_EQ(encrypt(4, kIv, data), iv + ctr) << n;
        EXPECT_EQ(decrypt(4, nullptr, iv + ctr, {1}), data) << n;
        // The 29 bytes hold the last 13 of the IV and, if the data is that long, exactly one block
        // of ciphertext; the 64 bytes then start on a block boundary.
        EXPECT_EQ(decrypt(4, nullptr, iv + ctr, {3, 29, 64}), data) << n;
    }
}

TEST(BlockStreams, CounterCarriesAcrossTheWholeBlock)
{
    // An IV ending in 0xFF: the second keystream block is the IV with that
    // byte 0 and the byte before it raised by one (openssl agrees).
    std::string data = testData(48);
    EXPECT_EQ(encrypt(3, kIv, data), opensslEnc("aes-256-ctr", data, true));
    unsigned char allOnes[16];
    std::fill(allOnes, allOnes + 16, 0xFF);
    unsigned char zeros[16] = {};
    std::string fromOnes = encrypt(3, allOnes, data);
    std::string fromZeros = encrypt(3, zeros, data);
    // The counter wraps from all ones to all zeros: block 2 of the first run
    // uses the keystream of block 1 of the second.
    for (size_t i = 16; i < 32; ++i) {
        // The two plaintext blocks differ, so each is XORed away first and only the keystreams are
        // compared.
        EXPECT_EQ(static_cast<char>(fromOnes[i] ^ data[i]),
                  static_cast<char>(fromZeros[i - 16] ^ data[i - 16]));
    }
}

TEST(BlockStreams, WritesReachTheTargetAsSpecifiedPerMode)
{
    CryptAES aes(0, 32);
    aes.init(kKey);
    std::string out;
    StringOutputStream target(out);
    {
        BlockEncryptOutputStream ctr(&target, &aes, 4, kIv);
        // An empty write is enough to send the IV; the next one adds 5 bytes for 16 + 5 = 21.
        ctr.write("", 0);
        EXPECT_EQ(out.size(), 16u);
        ctr.write("hello", 5);
        EXPECT_EQ(out.size(), 21u);
        ctr.close();
        EXPECT_EQ(out.size(), 21u);
    }
    out.clear();
    {
        BlockEncryptOutputStream cbc(&target, &aes, 2, kIv);
        cbc.close();
        // 16 bytes of IV and a whole block of padding, as no data was written. The second close()
        // must add nothing.
        EXPECT_EQ(out.size(), 32u);
        cbc.close();
        EXPECT_EQ(out.size(), 32u);
    }
    out.clear();
    {
        BlockEncryptOutputStream ecb(&target, &aes, 0, nullptr);
        ecb.write(testData(16).data(), 16);
        // When encrypting, a complete block is not held back; close() then adds a block of padding
        // alone.
        EXPECT_EQ(out.size(), 16u);
        ecb.close();
        EXPECT_EQ(out.size(), 32u);
    }
    std::string padBlock(16, '\x10');
    // ECB blocks do not depend on each other, so the padding block can be compared on its own.
    // Without the last argument openssl would add a padding block of its own.
    EXPECT_EQ(out.substr(16), opensslEnc("aes-256-ecb", padBlock, false, false, true));
}

TEST(BlockStreams, DecryptingCloseChecksTheLastBlock)
{
    // Partial input: IV only in mode 2, 20 bytes in mode 0.
    std::string ivOnly(reinterpret_cast<const char*>(kIv), 16);
    // At close() the three inputs leave 0, 4 and 0 bytes in the input block, and none of these is
    // a full block.
    for (auto [mode, input] : {std::pair<int, std::string>{2, ivOnly}, {0, testData(20)}, {0, ""}}) {
        CryptAES aes(1, 32);
        aes.init(kKey);
        std::string out;
        StringOutputStream target(out);
        BlockDecryptOutputStream stream(&target, &aes, mode, nullptr);
        stream.write(input.data(), static_cast<int>(input.size()));
        EXPECT_THROW(stream.close(), Eof) << mode << " " << input.size();
        // The failed close() has already marked the stream closed, so the second returns before
        // the check.
        EXPECT_NO_THROW(stream.close());
    }
    // Last plaintext bytes 2, 3 pass (only the last byte counts); 0 and 17 fail.
    struct Case {
        unsigned char last;
        bool ok;
    };
    for (Case c : {Case{3, true}, Case{0, false}, Case{17, false}, Case{16, true}}) {
        std::string block = testData(16);
        block[14] = 2;
        block[15] = static_cast<char>(c.last);
        // Encrypted without padding, so that the block made here is itself the last one and its
        // final byte is read as the pad length.
        std::string cipherText = opensslEnc("aes-256-ecb", block, false, false, true);
        CryptAES aes(1, 32);
        aes.init(kKey);
        std::string out;
        StringOutputStream target(out);
        BlockDecryptOutputStream stream(&target, &aes, 0, nullptr);
        stream.write(cipherText.data(), 16);
        if (c.ok) {
            stream.close();
            // Pad 3 leaves 13 bytes, pad 16 leaves none.
            EXPECT_EQ(out, block.substr(0, 16 - c.last));
        } else {
            EXPECT_THROW(stream.close(), BadPadding);
            EXPECT_EQ(out, "");
        }
    }
}

namespace {
// Reports whatever block size it is given and encrypts nothing: the constructors must refuse the
// size before they need cryptBlock().
class FixedBlockCipher : public ISymCrypt {
public:
    explicit FixedBlockCipher(int size) : mSize(size) {}
    int getKeySize() override { return 0; }
    int getBlockSize() override { return mSize; }
    int init(const unsigned char*) override { return 0; }
    int cryptBlock(unsigned char*, const unsigned char*) override { return 0; }

private:
    int mSize;
};

// A target that fails every write, as a full disk would.
class FailingStream : public StringOutputStream {
public:
    explicit FailingStream(std::string& s) : StringOutputStream(s) {}
    void write(const void*, int) override { throw IOError("disk full"); }
};

// Passes only if the constructor throws InvalidArgument with exactly this text. Reaching the line
// after the construction is a failure, and an exception of another type leaves the helper and
// fails the test.
template <typename Stream>
void expectInvalid(OutputStream* target, ISymCrypt* cipher, int mode, const unsigned char* iv,
                   const char* message)
{
    try {
        Stream stream(target, cipher, mode, iv);
        ADD_FAILURE() << message;
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), message);
    }
}
}  // namespace

TEST(BlockStreams, ConstructorsRefuseBadArguments)
{
    std::string out;
    StringOutputStream target(out);
    // The nearest sizes outside the accepted range of 1 to 255.
    FixedBlockCipher zero(0), big(256);
    CryptAES aes(0, 32);
    aes.init(kKey);
    // The IV is missing here too, but the block size is reported, because the base class builds
    // the state before the derived constructor looks at the IV.
    expectInvalid<BlockEncryptOutputStream>(&target, &zero, 3, nullptr,
                                            "BlockEncryptOutputStream: invalid block size");
    expectInvalid<BlockEncryptOutputStream>(&target, &big, 0, kIv,
                                            "BlockEncryptOutputStream: invalid block size");
    expectInvalid<BlockDecryptOutputStream>(&target, &zero, 0, nullptr,
                                            "BlockDecryptOutputStream: invalid block size");
    expectInvalid<BlockDecryptOutputStream>(&target, &big, 0, nullptr,
                                            "BlockDecryptOutputStream: invalid block size");
    expectInvalid<BlockEncryptOutputStream>(&target, &aes, 3, nullptr,
                                            "BlockEncryptOutputStream: missing IV");
    expectInvalid<BlockDecryptOutputStream>(&target, &aes, 4, kIv,
                                            "BlockDecryptOutputStream: IV provided");
    expectInvalid<BlockDecryptOutputStream>(&target, &aes, 2, kIv,
                                            "BlockDecryptOutputStream: IV provided");

    BlockEncryptOutputStream encrypt(&target, &aes, 0, nullptr);
    EXPECT_THROW(encrypt.write("x", -1), InvalidArgument);
    EXPECT_THROW(encrypt.seek(0), NotImplemented);
    EXPECT_THROW(encrypt.tell(), NotImplemented);
    EXPECT_THROW(encrypt.avail(), NotImplemented);
    // A null IV is accepted here and means zeros, whereas the encrypting stream refuses it in the
    // same mode.
    BlockDecryptOutputStream decrypt(&target, &aes, 3, nullptr);
    EXPECT_THROW(decrypt.write("x", -1), InvalidArgument);
    EXPECT_THROW(decrypt.avail(), NotImplemented);
}

TEST(BlockStreams, DestructorsNeverThrowWhenTheirCloseFails)
{
    std::string out;
    FailingStream failing(out);
    CryptAES aes(0, 32);
    aes.init(kKey);
    // Nothing is written in the body, so the first write to the target, that of the IV, happens in
    // the destructor's close(). A destructor is noexcept by default: an exception leaving it would
    // end the test program.
    EXPECT_NO_THROW({ BlockEncryptOutputStream stream(&failing, &aes, 2, kIv); });
    // Five bytes stay in the input block, so the failure here is the Eof of close(), raised before
    // the target or the cipher is used.
    EXPECT_NO_THROW({
        BlockDecryptOutputStream stream(&failing, &aes, 0, nullptr);
        stream.write("short", 5);
    });
}

namespace {
std::string fromHex(const std::string& text)
{
    std::string bytes;
    // Takes two digits at a time, so "7649" gives 0x76 and 0x49; an odd last digit would be
    // ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return bytes;
}
}  // namespace

TEST(BlockStreams, MatchSp80038aVectors)
{
    // F.2.1 CBC-AES128 and F.5.1 CTR-AES128, first two blocks; the CBC
    // stream adds a padding block after them.
    const std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::string cbcIv = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::string ctrIv = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    CryptAES aes(0, 16);
    aes.init(reinterpret_cast<const unsigned char*>(key.data()));
    std::string cbc, ctr;
    StringOutputStream cbcTarget(cbc), ctrTarget(ctr);
    {
        // Not closed by hand: the padding block comes from the destructor at the end of this
        // scope, before the results are compared.
        BlockEncryptOutputStream stream(&cbcTarget, &aes, 1, reinterpret_cast<const unsigned char*>(cbcIv.data()));
        stream.write(plain.data(), 32);
    }
    {
        BlockEncryptOutputStream stream(&ctrTarget, &aes, 3, reinterpret_cast<const unsigned char*>(ctrIv.data()));
        stream.write(plain.data(), 32);
    }
    EXPECT_EQ(cbc.substr(0, 32), fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"));
    // 32 bytes of data and 16 of padding. The destructor drops errors, so a failed close() would
    // show only in this size.
    EXPECT_EQ(cbc.size(), 48u);
    // Compared whole, since counter mode adds nothing to the 32 bytes.
    EXPECT_EQ(ctr, fromHex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"));
}
