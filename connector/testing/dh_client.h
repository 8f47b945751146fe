/*
 * Makes one key pair in the constructor and derives everything else from it, so the start body and
 * the later secret belong together. A test sends startBody, takes the server's public value from
 * the answer and passes it to secret.
 */
#pragma once
// The page's side of the key agreement, through OpenSSL: a key pair of a
// standard group, the start request's members and the shared secret.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

class DhClient {
public:
    explicit DhClient(const char* group = "ffdhe2048")
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
        EVP_PKEY_keygen_init(ctx);
        // The group name fixes p and g, so only the key itself is generated. Length 0 lets OpenSSL
        // measure the string.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
            OSSL_PARAM_construct_end()};
        EVP_PKEY_CTX_set_params(ctx, params);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_generate(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        mKey.reset(key);
    }

    std::string primeHex() const { return hexParam(OSSL_PKEY_PARAM_FFC_P); }
    std::string publicHex() const { return hexParam(OSSL_PKEY_PARAM_PUB_KEY); }
    // The "/capture/start" body of an encrypted session.
    std::string startBody(const std::string& encoding) const
    {
        // The generator is written as a fixed 2, which is right for the ffdhe groups.
        return "{\"encrypt\":true,\"encode\":\"" + encoding + "\",\"g\":2,\"p\":\"" + primeHex() +
               "\",\"A\":\"" + publicHex() + "\"}";
    }
    // The secret with the server's public value (hex), without leading zero
    // bytes.
    std::string secret(const std::string& serverHex) const
    {
        // A null BIGNUM pointer makes OpenSSL allocate the number, so this method has to free each
        // one.
        BIGNUM* p = nullptr;
        BIGNUM* b = nullptr;
        EVP_PKEY_get_bn_param(mKey.get(), OSSL_PKEY_PARAM_FFC_P, &p);
        BN_hex2bn(&b, serverHex.c_str());
        BIGNUM* x = nullptr;
        EVP_PKEY_get_bn_param(mKey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &x);
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM* s = BN_new();
        // Computes b^x mod p: with p = 23, x = 6 and b = 19 the secret is 2.
        BN_mod_exp(s, b, x, p, ctx);
        // BN_num_bytes counts significant bytes only, so a 2048-bit group gives 256 bytes or, now
        // and then, fewer.
        std::string bytes(static_cast<size_t>(BN_num_bytes(s)), '\0');
        BN_bn2bin(s, reinterpret_cast<unsigned char*>(&bytes[0]));
        BN_free(s);
        BN_CTX_free(ctx);
        BN_clear_free(x);
        BN_free(b);
        BN_free(p);
        return bytes;
    }

private:
    std::string hexParam(const char* name) const
    {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(mKey.get(), name, &bn);
        // The text comes from OpenSSL's allocator, so it is copied and then released with
        // OPENSSL_free.
        char* hex = BN_bn2hex(bn);
        std::string text(hex);
        OPENSSL_free(hex);
        BN_free(bn);
        return text;
    }

    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, Free> mKey;
};
