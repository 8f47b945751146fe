/*
 * Puts three cryptographic operations behind plain calls that answer with true or false: data
 * encrypted to an RSA public key, a single AES-256 block, and random bytes from the platform. No
 * state is kept between calls; the first two build their own OpenSSL objects each time and leave
 * the freeing to Owned.
 */
#include "padsim/pad_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

#include "platform/base/secure_random.h"

namespace harvox::padsim {
namespace {

// One deleter for all the OpenSSL types held here: overloads pick the matching free function, so a
// further type needs its own.
struct Free {
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

Owned<EVP_PKEY> publicKey(const Bytes& n, const Bytes& e)
{
    // Both numbers are read highest byte first: 01 00 01 is 65537.
    Owned<BIGNUM> bn(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr));
    Owned<BIGNUM> be(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr));
    Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
    if (!bn || !be || !build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get())) {
        return nullptr;
    }
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
        return nullptr;
    }
    return Owned<EVP_PKEY>(key);
}

}  // namespace

bool wrapWithRsa(const Bytes& n, const Bytes& e, const Bytes& plain, Bytes& wrapped)
{
    if (n.empty() || e.empty()) {
        return false;
    }
    Owned<EVP_PKEY> key = publicKey(n, e);
    if (!key) {
        return false;
    }
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) <= 0) {
        return false;
    }
    // The call above with no output only asked for the size; the one below writes and sets the
    // true length. OAEP with SHA-1 takes at most the modulus size less 42 bytes: 214 for 256.
    wrapped.resize(length);
    if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, plain.data(), plain.size()) <= 0) {
        wrapped.clear();
        return false;
    }
    wrapped.resize(length);
    return true;
}

bool encryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16])
{
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    // With padding off, sixteen bytes in give exactly sixteen out, so no final call is needed and
    // out has to hold no more.
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) > 0 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) > 0 &&
           EVP_EncryptUpdate(ctx.get(), out, &written, in, 16) > 0 && written == 16;
}

bool randomBytes(uint8_t* out, size_t length)
{
    return platform::secureRandomFill(out, length);
}

}  // namespace harvox::padsim
