/*
 * Plays the host against the simulated pad, with a real RSA key from OpenSSL. The fixture makes
 * the key pair and sends its public half; the tests collect the wrapped chunks, decrypt them with
 * the private half and compare the result with the pad's own session key. Time is a plain number
 * passed to each call, so the busy period is tested to the millisecond without waiting.
 */
#include "padsim/key_exchange.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace harvox::padsim {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};

Bytes bigEndian(const EVP_PKEY* key, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, which the caller then has to free.
    BIGNUM* value = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &value), 1);
    std::unique_ptr<BIGNUM, KeyFree> owned(value);
    Bytes out(static_cast<size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    return out;
}

Bytes unwrap(EVP_PKEY* key, const Bytes& wrapped)
{
    std::unique_ptr<EVP_PKEY_CTX, KeyFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // Goes in as the room in the buffer and comes out as the plaintext's length. The room must be
    // at least the modulus size, here 128 bytes.
    size_t length = 512;
    Bytes out(length);
    EXPECT_GT(EVP_PKEY_decrypt_init(ctx.get()), 0);
    // Padding and digest must match those the pad wraps with, or decryption fails.
    EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), 0);
    EXPECT_GT(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()), 0);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, wrapped.data(), wrapped.size()) <= 0) {
        // An empty result lets the callers' size checks report the failure.
        return {};
    }
    out.resize(length);
    return out;
}

Bytes message(uint8_t sub, uint8_t b2, uint8_t b3, const Bytes& data = {})
{
    Bytes m = {0x40, sub, b2, b3};
    m.insert(m.end(), data.begin(), data.end());
    // Pads to the full report size, so the length byte alone tells the pad how much is data.
    m.resize(68, 0);
    return m;
}

class KeyExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        key.reset(EVP_RSA_gen(1024));
        ASSERT_TRUE(key);
        n = bigEndian(key.get(), OSSL_PKEY_PARAM_RSA_N);
        e = bigEndian(key.get(), OSSL_PKEY_PARAM_RSA_E);
    }

    // Sends e and n in chunks of at most 64 bytes.
    void sendKey(KeyExchange& keys)
    {
        ASSERT_EQ(keys.command(message(1, 0x02, 0x82), 0), 0);
        ASSERT_EQ(keys.command(message(2, 0, static_cast<uint8_t>(e.size()), e), 0), 0);
        // The 128-byte modulus goes out in two full chunks; the slice relies on its size being a
        // multiple of 64.
        for (size_t at = 0; at < n.size(); at += 64) {
            ASSERT_EQ(keys.command(message(2, 1, 64, Bytes(n.begin() + at, n.begin() + at + 64)), 0), 0);
        }
    }

    Bytes wrappedKey(KeyExchange& keys, uint32_t now)
    {
        Bytes wrapped;
        // Asks for more chunks than a 128-byte result fills: the first two carry 64 bytes each,
        // the last two have length 0 and add nothing. The time must lie past the busy period, or
        // the status form comes back instead.
        for (uint8_t i = 0; i < 4; ++i) {
            EXPECT_EQ(keys.command(message(4, 2, i), now), 0);
            const Bytes chunk = keys.chunkReport(now);
            EXPECT_EQ(chunk.size(), 68u);
            EXPECT_EQ(chunk[1], 4);
            wrapped.insert(wrapped.end(), chunk.begin() + 4, chunk.begin() + 4 + chunk[3]);
        }
        return wrapped;
    }

    std::unique_ptr<EVP_PKEY, KeyFree> key;
    Bytes n;
    Bytes e;
};

TEST_F(KeyExchangeTest, SessionKeyIsWrappedForTheHostKey)
{
    KeyExchange keys(KeyExchange::Options{});
    sendKey(keys);
    ASSERT_EQ(keys.command(message(5, 0, 0), 1000), 0);
    EXPECT_EQ(keys.statusReport(1000), (Bytes{0x50, 0x02, 0x82, 0, 0xFA, 0xFA, 0xFA, 0}));
    // Made at 1000 with 300 ms of work: at 1299 only 299 have passed, at 1300 the key is ready.
    EXPECT_FALSE(keys.sessionReady(1299));
    EXPECT_EQ(keys.chunkReport(1299)[1], 3);  // still busy: the status form
    EXPECT_EQ(keys.statusReport(1300), (Bytes{0x50, 0x02, 0x82, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(keys.sessionReady(1300));
    const Bytes wrapped = wrappedKey(keys, 1300);
    ASSERT_EQ(wrapped.size(), 128u);  // a 1024-bit host key
    const Bytes plain = unwrap(key.get(), wrapped);
    ASSERT_EQ(plain.size(), 32u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), keys.sessionKey()));

    // A second key needs no new host key.
    ASSERT_EQ(keys.command(message(5, 0, 0), 2000), 0);
    EXPECT_EQ(unwrap(key.get(), wrappedKey(keys, 2300)).size(), 32u);
    // The host key sent again (without sub-command 1) replaces the old one
    // rather than growing it.
    ASSERT_EQ(keys.command(message(2, 0, static_cast<uint8_t>(e.size()), e), 3000), 0);
    // The change from parameter 0 to 1 drops the old modulus, and the second chunk is appended to
    // the first. Without that the modulus would grow to 256 bytes and the unwrapping below would
    // fail.
    for (size_t at = 0; at < n.size(); at += 64) {
        ASSERT_EQ(keys.command(message(2, 1, 64, Bytes(n.begin() + at, n.begin() + at + 64)), 3000), 0);
    }
    ASSERT_EQ(keys.command(message(5, 0, 0), 3000), 0);
    EXPECT_EQ(unwrap(key.get(), wrappedKey(keys, 3300)).size(), 32u);
}

TEST_F(KeyExchangeTest, FaultsAndBadRequests)
{
    KeyExchange::Options longer;
    longer.plaintextLength = 48;
    KeyExchange keys(longer);
    sendKey(keys);
    ASSERT_EQ(keys.command(message(5, 0, 0), 0), 0);
    const Bytes plain = unwrap(key.get(), wrappedKey(keys, 300));
    ASSERT_EQ(plain.size(), 48u);
    // The session key is the last 32 of the 48 bytes, hence the offset of 16.
    EXPECT_TRUE(std::equal(plain.begin() + 16, plain.end(), keys.sessionKey()));

    KeyExchange::Options failing;
    failing.errorState = 7;
    failing.emptyChunk = true;
    KeyExchange broken(failing);
    sendKey(broken);
    ASSERT_EQ(broken.command(message(5, 0, 0), 0), 0);
    // Only the third state carries the configured error; the two before it stay 0.
    EXPECT_EQ(broken.statusReport(300)[6], 7);
    EXPECT_FALSE(broken.sessionReady(300));
    EXPECT_EQ(broken.command(message(4, 2, 0), 300), 0);
    // Byte 3 is the chunk length, 0 although a wrapped key exists.
    EXPECT_EQ(broken.chunkReport(300)[3], 0);

    // Result 1 is for an unknown sub-command; a known one with bad contents gives 0xFF. The
    // entries in braces skip the padding to get short reports: the one of 6 bytes has room for 2
    // data bytes but announces 8.
    const struct {
        Bytes m;
        uint8_t result;
    } bad[] = {
        {message(9, 0, 0), 1},
        {message(2, 2, 4), 0xFF},   // no parameter 2 to set
        {message(2, 1, 65), 0xFF},  // chunk over 64 bytes
        {message(2, 1, 0), 0xFF},
        {{0x40, 2, 1, 8, 1, 2}, 0xFF},  // chunk beyond the report
        {message(4, 1, 0), 0xFF},
        {{0x40, 1}, 0xFF},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(keys.command(b.m, 0), b.result) << toHex(b.m);
    }
    // A pad without the host's key cannot wrap: the states report the error.
    KeyExchange empty(KeyExchange::Options{});
    // The command itself is accepted; the failed wrapping shows once the busy time is over.
    ASSERT_EQ(empty.command(message(5, 0, 0), 0), 0);
    EXPECT_EQ(empty.statusReport(300)[4], 2);
    EXPECT_FALSE(empty.sessionReady(300));
}

}  // namespace
}  // namespace harvox::padsim
