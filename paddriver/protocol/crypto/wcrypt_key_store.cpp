#include "paddriver/protocol/crypto/wcrypt_key_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include "paddriver/protocol/crypto/wcrypt_secret.h"
#include "paddriver/support/pad_registry.h"
#include "utility/lprintf.h"

namespace WCrypt {

const char kKeyPath[] = "Software\\QUORVEL\\Pads";
const char kKeyValue[] = "WTV_0x40_Handshake";

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Wipes a string that held secret material before it goes.
struct Wiped {
    std::string& text;
    ~Wiped() { OPENSSL_cleanse(&text[0], text.size()); }
};

// OpenSSL's callback gets the pass phrase as a zero-terminated string.
int passPhraseCallback(char* buffer, int size, int, void* user)
{
    const std::string& phrase = *static_cast<const std::string*>(user);
    if (phrase.size() >= size_t(size)) {
        return -1;
    }
    phrase.copy(buffer, phrase.size());
    buffer[phrase.size()] = '\0';
    return int(phrase.size());
}

}  // namespace

const char* storeRootName(int root)
{
    return root == HX_REG_LOCAL_MACHINE ? "HKLM" : "HKCU";
}

void logOpenSslErrors(const char* function)
{
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        lprintf(2, "%s(): SSL/TLS operation failed with error code %u (%s)\n", function, unsigned(code), text);
    }
}

std::string openSslErrorText()
{
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio) {
        ERR_clear_error();
        return "(no memory for the error list)";
    }
    ERR_print_errors(bio.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(length));
}

bool encodeKey(EVP_PKEY* key, const std::string& passPhrase, std::string& pem)
{
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, EVP_aes_256_cfb128(), nullptr, 0,
                                                     passPhraseCallback,
                                                     const_cast<std::string*>(&passPhrase)) != 1) {
        return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    pem.assign(data, size_t(length));
    return true;
}

EVP_PKEY* decodeKey(const std::string& pem, const std::string& passPhrase)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    if (!bio) {
        return nullptr;
    }
    EVP_PKEY* key =
        PEM_read_bio_PrivateKey(bio.get(), nullptr, passPhraseCallback, const_cast<std::string*>(&passPhrase));
    if (key != nullptr && !EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

EVP_PKEY* readStoredKey(int root, size_t& pemLength)
{
    std::string pem;
    pemLength = 0;
    if (ReadRegistryString(hx_reg_root(root), kKeyPath, kKeyValue, pem) != 0 || pem.empty()) {
        return nullptr;
    }
    const Wiped wipedPem{pem};
    pemLength = pem.size();
    lprintf(5, "%s(): read private key\n", "WCrypt::RSAOaep::readKey");
    std::string secret;
    const Wiped wipedSecret{secret};
    ERR_clear_error();
    EVP_PKEY* key = readSecret(root, secret) ? decodeKey(pem, secret) : nullptr;
    if (key == nullptr) {
        logOpenSslErrors("WCrypt::RSAOaep::readKey");
        lprintf(3, "%s(): could not use persistent key\n", "WCrypt::RSAOaep::readKey");
    }
    return key;
}

int storeKey(EVP_PKEY* key)
{
    for (const int root : {HX_REG_LOCAL_MACHINE, HX_REG_CURRENT_USER}) {
        std::string secret;
        const Wiped wipedSecret{secret};
        if (!readOrCreateSecret(root, secret)) {
            continue;
        }
        lprintf(5, "%s(): Serializing key\n", "WCrypt::RSAKeyGenThread::saveKey");
        std::string pem;
        const Wiped wipedPem{pem};
        if (!encodeKey(key, secret, pem)) {
            lprintf(2, "%s(): error serializing private key\n", "WCrypt::RSAKeyGenThread::saveKey");
            logOpenSslErrors("WCrypt::RSAKeyGenThread::saveKey");
            return -1;
        }
        lprintf(5, "%s(): done Serializing key\n", "WCrypt::RSAKeyGenThread::saveKey");
        lprintf(5, "%s(): Writing key to registry key\n", "WCrypt::RSAKeyGenThread::saveKey");
        if (WriteRegistryKeyString(hx_reg_root(root), kKeyPath, kKeyValue, pem.c_str()) == 1) {
            return root;
        }
    }
    lprintf(2, "%s(): could not write key to registry\n", "WCrypt::RSAKeyGenThread::saveKey");
    return -1;
}

}  // namespace WCrypt
