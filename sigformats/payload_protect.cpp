/*
 * Converts compressed container data to and from its stored payload, encrypting parts of it once
 * it is long enough. Short data is copied as it is; longer data grows by 16 bytes for a marker and
 * a gap, with AES applied to a middle piece and the start of the tail. Reading uses the length to
 * tell the two forms apart, then the marker to choose AES or one of the older DES variants. Both
 * directions build the result in a scoped block and hand it over only on success, so early returns
 * release it.
 */
#include <tomcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/base/exception.h"
#include "foundation/crypto/crypt_aes.h"
#include "sigformats/container_key.h"
#include "sigformats/mem_block.h"
#include "sigformats/sig_container.h"

using de::quorvel::nubex::CryptAES;

namespace {
// Payload layout once the compressed data C has kMinEncrypted bytes.
const int kMinEncrypted = 200;
// The offsets depend on each other: the 8 marker bytes and the 8-byte gap at [140, 148) make up
// kExtra, and the tail moves from 132 in C to 148 in the payload. Changing one makes stored
// containers unreadable.
const int kPlainHead = 100;      // C[0, 100) stays plain
const int kMarkerSize = 8;       // payload [100, 108): the variant marker
const int kMiddle = 108;         // payload [108, 140): C[100, 132), encrypted
const int kMiddleSize = 32;
const int kTail = 148;           // payload [148, ...): C[132, ...)
const int kTailInC = 132;
const int kExtra = 16;           // payload length - C length
const int kMaxTailBlocks = 15;
const int kBlock = 16;
const char kMarkerAes[] = "00000003";
const char kMarkerDes[] = "00000001";
const char kMarkerTripleDes[] = "00000002";
// Older variants: IV and key stand in the plain head of the payload.
const int kLegacyIv = 16;
const int kLegacyKey = 64;

std::unique_ptr<CryptAES> containerCipher(int direction)
{
    unsigned char key[kContainerKeySize];
    if (!containerKey(key)) {
        return nullptr;
    }
    std::unique_ptr<CryptAES> aes(new CryptAES(direction, kContainerKeySize));
    // The exception is caught here so that the key is wiped from the stack on this path too; the
    // caller then sees null, as it does when there is no key.
    try {
        aes->init(key);
    } catch (const de::quorvel::nubex::Exception&) {
        aes.reset();
    }
    zeromem(key, sizeof key);
    return aes;
}

// ECB over count whole blocks from in to out; false on a cipher failure.
bool cryptBlocks(CryptAES& aes, unsigned char* out, const unsigned char* in, int count)
{
    for (int i = 0; i < count; ++i) {
        if (aes.cryptBlock(out + i * kBlock, in + i * kBlock) != CRYPT_OK) {
            return false;
        }
    }
    return true;
}

int tailBlocks(int tailLength)
{
    // Only whole blocks are encrypted, at most 240 bytes. A tail of 68 bytes gives 4 blocks and
    // leaves 4 bytes plain; one of 368 bytes gives 15 and leaves 128 plain.
    return std::min(kMaxTailBlocks, tailLength / kBlock);
}

// The older DES (8-byte key) and triple-DES (24-byte key) variants: CBC over
// the 32 middle bytes only.
int decryptLegacyMiddle(const unsigned char* payload, bool tripleDes, unsigned char* out)
{
    symmetric_key schedule;
    // The key, even with 24 bytes, ends at offset 88, and the IV at 24, so both lie within the 100
    // plain bytes.
    const unsigned char* key = payload + kLegacyKey;
    int rc = tripleDes ? des3_setup(key, 24, 0, &schedule) : des_setup(key, 8, 0, &schedule);
    if (rc != CRYPT_OK) {
        return -11;
    }
    unsigned char chain[8];
    std::memcpy(chain, payload + kLegacyIv, sizeof chain);
    const unsigned char* in = payload + kMiddle;
    for (int i = 0; i < kMiddleSize; i += 8) {
        rc = tripleDes ? des3_ecb_decrypt(in + i, out + i, &schedule)
                       : des_ecb_decrypt(in + i, out + i, &schedule);
        if (rc != CRYPT_OK) {
            zeromem(&schedule, sizeof schedule);
            return -11;
        }
        // CBC is done by hand: each decrypted block is combined with the ciphertext block before
        // it, and the first with the IV. The next chain value must therefore come from in, not
        // from out.
        for (int k = 0; k < 8; ++k) {
            out[i + k] ^= chain[k];
        }
        std::memcpy(chain, in + i, sizeof chain);
    }
    zeromem(&schedule, sizeof schedule);
    return 0;
}
}  // namespace

int protectPayload(const unsigned char* compressed, int n, unsigned char** out, int* outLength,
                   int headerSize)
{
    MemBlock block;
    if (n < kMinEncrypted) {
        // The first headerSize bytes are reserved for the caller's header and are not written
        // here. No marker is added, since the length alone identifies this form.
        if (block.allocate(headerSize + n) != 0) {
            return -1;
        }
        std::memcpy(block.get() + headerSize, compressed, static_cast<size_t>(n));
        *outLength = headerSize + n;
        *out = block.release();
        return 0;
    }
    std::unique_ptr<CryptAES> aes = containerCipher(0);
    if (!aes) {
        return -11;
    }
    if (block.allocate(headerSize + n + kExtra) != 0) {
        return -1;
    }
    unsigned char* p = block.get() + headerSize;
    std::memcpy(p, compressed, kPlainHead);
    std::memcpy(p + kPlainHead, kMarkerAes, kMarkerSize);
    std::memset(p + kMiddle + kMiddleSize, 0, kTail - kMiddle - kMiddleSize);
    // The whole tail is copied first and its leading blocks are then overwritten with ciphertext,
    // which leaves the rest plain. In the opposite order the copy would undo the encryption.
    std::memcpy(p + kTail, compressed + kTailInC, static_cast<size_t>(n - kTailInC));
    int blocks = tailBlocks(n - kTailInC);
    if (!cryptBlocks(*aes, p + kMiddle, compressed + kPlainHead, kMiddleSize / kBlock)
        || !cryptBlocks(*aes, p + kTail, compressed + kTailInC, blocks)) {
        return -11;
    }
    *outLength = headerSize + n + kExtra;
    *out = block.release();
    return 0;
}

int unprotectPayload(const unsigned char* payload, int len, unsigned char** out, int* outLength)
{
    MemBlock block;
    // The writer's plain payloads have at most 199 bytes and its encrypted ones at least 216, so
    // the length decides without doubt. A len of 0 or less fails in allocate, before the copy.
    if (len < kMinEncrypted + kExtra) {
        if (block.allocate(len) != 0) {
            return -1;
        }
        std::memcpy(block.get(), payload, static_cast<size_t>(len));
        *outLength = len;
        *out = block.release();
        return 0;
    }
    const char* marker = reinterpret_cast<const char*>(payload + kPlainHead);
    bool aesVariant = std::memcmp(marker, kMarkerAes, kMarkerSize) == 0;
    bool desVariant = std::memcmp(marker, kMarkerDes, kMarkerSize) == 0;
    bool tripleDesVariant = std::memcmp(marker, kMarkerTripleDes, kMarkerSize) == 0;
    if (!aesVariant && !desVariant && !tripleDesVariant) {
        return -11;
    }
    std::unique_ptr<CryptAES> aes;
    if (aesVariant && !(aes = containerCipher(1))) {
        return -11;
    }
    const int n = len - kExtra;
    if (block.allocate(n) != 0) {
        return -1;
    }
    unsigned char* c = block.get();
    std::memcpy(c, payload, kPlainHead);
    // This already completes the tail for the DES variants, which encrypt only the middle; for AES
    // the leading blocks are replaced below.
    std::memcpy(c + kTailInC, payload + kTail, static_cast<size_t>(n - kTailInC));
    if (aesVariant) {
        if (!cryptBlocks(*aes, c + kPlainHead, payload + kMiddle, kMiddleSize / kBlock)
            || !cryptBlocks(*aes, c + kTailInC, payload + kTail, tailBlocks(n - kTailInC))) {
            return -11;
        }
    } else if (decryptLegacyMiddle(payload, tripleDesVariant, c + kPlainHead) != 0) {
        return -11;
    }
    *outLength = n;
    *out = block.release();
    return 0;
}
