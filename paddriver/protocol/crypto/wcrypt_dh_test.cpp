#include <gtest/gtest.h>

#include <cstring>

#include "paddriver/protocol/crypto/wcrypt_dh.h"

namespace {

TEST(DiffieHellman, KeepsParametersUntilResetAndNeverDecrypts)
{
    WCrypt::DiffieHellman dh;
    const uint8_t defaultPrime[16] = {0x5B, 0xE7, 0xEE, 0x4C, 0x74, 0x24, 0x20, 0x3F,
                                      0xD4, 0x57, 0x60, 0xB0, 0xDF, 0x73, 0x28, 0xBA};
    const uint8_t defaultBase[16] = {0x07, 0x00};
    EXPECT_EQ(0, std::memcmp(dh.prime(), defaultPrime, 16));
    EXPECT_EQ(0, std::memcmp(dh.base(), defaultBase, 16));

    uint8_t prime[16];
    uint8_t base[16];
    std::memset(prime, 0x11, sizeof prime);
    std::memset(base, 0x22, sizeof base);
    ASSERT_TRUE(dh.setParameters(prime, base));
    EXPECT_EQ(0, std::memcmp(dh.prime(), prime, 16));
    EXPECT_EQ(0, std::memcmp(dh.base(), base, 16));
    EXPECT_FALSE(dh.setParameters(nullptr, base));

    // No key is ever agreed: no plaintext, the output stays as it was.
    const uint8_t block[16] = {1, 2, 3};
    uint8_t out[16];
    std::memset(out, 0xAB, sizeof out);
    EXPECT_FALSE(dh.decrypt(block, out));
    EXPECT_FALSE(dh.encrypt(block, out));
    EXPECT_EQ(0xAB, out[0]);
    EXPECT_EQ(0xAB, out[15]);

    dh.reset();
    EXPECT_EQ(0, std::memcmp(dh.prime(), defaultPrime, 16));
    EXPECT_EQ(0, std::memcmp(dh.base(), defaultBase, 16));
}

}  // namespace
